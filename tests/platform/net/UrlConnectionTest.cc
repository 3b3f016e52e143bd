// The connection facade against a loopback HTTP/HTTPS server (peers/http_server.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "peers/http_peer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/UrlConnection.h"
#include "platform/net/UrlError.h"

namespace {

using fxtest::HttpPeer;
using pf::Bytes;
using pf::UrlConnection;
using pf::UrlRequest;
using pf::UrlResponse;

// Records every delegate call, in order.
class Recorder : public pf::UrlConnectionDelegate {
 public:
  std::function<void(const std::shared_ptr<pf::UrlAuthenticationChallenge>&)> onChallenge;
  std::function<std::optional<UrlRequest>(UrlRequest, const UrlResponse&)> onRedirect;
  std::function<void(UrlConnection&)> onData;

  bool handlesAuthenticationChallenges() const override { return static_cast<bool>(onChallenge); }
  void willSendRequestForAuthenticationChallenge(UrlConnection&,
                                                 const std::shared_ptr<pf::UrlAuthenticationChallenge>& c) override {
    events.push_back(c->isServerTrust() ? "trust" : "auth");
    challenges.push_back(c);
    onChallenge(c);
  }
  std::optional<UrlRequest> willSendRequest(UrlConnection&, UrlRequest request, const UrlResponse& redirect) override {
    events.push_back("redirect");
    redirects.push_back(redirect);
    return onRedirect ? onRedirect(std::move(request), redirect) : std::optional<UrlRequest>(std::move(request));
  }
  void didSendBodyData(UrlConnection&, std::int64_t, std::int64_t total, std::int64_t expected) override {
    totalWritten = total;
    expectedToWrite = expected;
  }
  void didReceiveResponse(UrlConnection&, const UrlResponse& r) override {
    events.push_back("response");
    response = r;
    thread = std::this_thread::get_id();
  }
  void didReceiveData(UrlConnection& c, const Bytes& d) override {
    if (events.empty() || events.back() != "data") events.push_back("data");
    data.insert(data.end(), d.begin(), d.end());
    if (onData) onData(c);
  }
  void didFinishLoading(UrlConnection&) override {
    events.push_back("finish");
    done = true;
  }
  void didFailWithError(UrlConnection&, const pf::Error& e) override {
    events.push_back("fail");
    error = e;
    done = true;
  }

  std::string body() const { return pf::toString(data); }
  pf::Value json() const { return pf::Value::parse(body()); }

  std::vector<std::string> events;
  std::vector<std::shared_ptr<pf::UrlAuthenticationChallenge>> challenges;
  std::vector<UrlResponse> redirects;
  std::optional<UrlResponse> response;
  Bytes data;
  std::optional<pf::Error> error;
  std::int64_t totalWritten = 0;
  std::int64_t expectedToWrite = 0;
  std::thread::id thread;
  bool done = false;
};

// Runs a connection on this thread's run loop until it has ended.
std::shared_ptr<Recorder> load(const UrlRequest& request, std::shared_ptr<Recorder> recorder = nullptr,
                               const std::function<void(UrlConnection&)>& configure = nullptr) {
  if (!recorder) recorder = std::make_shared<Recorder>();
  auto connection = UrlConnection::make(request, recorder);
  connection->scheduleInRunLoop(pf::RunLoop::current(), pf::kDefaultRunLoopMode);
  if (configure) configure(*connection);
  connection->start();
  EXPECT_TRUE(pf::RunLoop::current()->spinUntil([&] { return recorder->done; }, 15));
  return recorder;
}

int errorCode(const Recorder& r) { return r.error ? static_cast<int>(r.error->code) : 0; }

class UrlConnectionTest : public ::testing::Test {
 protected:
  HttpPeer& peer = HttpPeer::shared();
};

TEST_F(UrlConnectionTest, GetDeliversResponseDataAndFinishOnTheSchedulingThread) {
  auto r = load(peer.request(peer.http("/hello")));
  EXPECT_EQ(r->events, (std::vector<std::string>{"response", "data", "finish"}));
  ASSERT_TRUE(r->response);
  EXPECT_EQ(r->response->statusCode(), 200);
  EXPECT_EQ(r->response->mimeType(), "text/plain");
  EXPECT_EQ(r->response->textEncodingName(), "utf-8");
  EXPECT_EQ(r->response->expectedContentLength(), 5);
  EXPECT_EQ(r->body(), "hello");
  EXPECT_EQ(r->thread, std::this_thread::get_id());
}

TEST_F(UrlConnectionTest, StatusesAreAnswersNotFailures) {
  auto r = load(peer.request(peer.http("/status?code=500")));
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->response->statusCode(), 500);
  EXPECT_EQ(r->body(), "status 500");
}

TEST_F(UrlConnectionTest, SendsMethodHeadersAndBodies) {
  UrlRequest post = peer.request(peer.http("/echo"));
  post.setHttpMethod("POST");
  post.setHttpBody(pf::toBytes("a=1&b=2"));
  post.setValue("yes", "X-Custom");
  auto r = load(post);
  auto echo = r->json();
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "a=1&b=2");
  EXPECT_EQ(echo["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(echo["headers"]["X-Custom"], "yes");
  EXPECT_FALSE(echo["headers"].contains("Expect"));
  EXPECT_EQ(r->totalWritten, 7);

  // A stream of unknown length goes chunked.
  struct Pieces : pf::HttpBodyStream {
    int left = 3;
    std::ptrdiff_t read(std::span<std::uint8_t> buffer) override {
      if (left == 0) return 0;
      --left;
      buffer[0] = 'x';
      return 1;
    }
  };
  UrlRequest put = peer.request(peer.http("/echo"));
  put.setHttpMethod("PUT");
  put.setValue("text/plain", "Content-Type");
  put.setHttpBodyStream(std::make_shared<Pieces>());
  r = load(put);
  echo = r->json();
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["headers"]["Transfer-Encoding"], "chunked");
  EXPECT_EQ(echo["headers"]["Content-Type"], "text/plain");
  EXPECT_EQ(echo["body"], "xxx");
  EXPECT_EQ(r->expectedToWrite, -1);

  // Header fields that would split the request are not sent.
  UrlRequest sneaky = peer.request(peer.http("/echo"));
  sneaky.setValue("a\r\nInjected: 1", "X-Bad");
  echo = load(sneaky)->json();
  EXPECT_FALSE(echo["headers"].contains("Injected"));
  EXPECT_FALSE(echo["headers"].contains("X-Bad"));
}

TEST_F(UrlConnectionTest, RedirectsAreDecidedByTheDelegate) {
  // 302 turns a POST into a GET without body; the delegate sees the redirect answer.
  UrlRequest post = peer.request(peer.http("/redirect?code=302&to=/echo"));
  post.setHttpMethod("POST");
  post.setHttpBody(pf::toBytes("payload"));
  auto r = load(post);
  ASSERT_EQ(r->redirects.size(), 1u);
  EXPECT_EQ(r->redirects[0].statusCode(), 302);
  EXPECT_EQ(r->json()["method"], "GET");
  EXPECT_EQ(r->json()["body"], "");
  EXPECT_EQ(r->response->url().absoluteString(), peer.http("/echo"));

  // 307 keeps method and body.
  post.setUrl(pf::Url::parse(peer.http("/redirect?code=307&to=/echo")));
  r = load(post);
  EXPECT_EQ(r->json()["method"], "POST");
  EXPECT_EQ(r->json()["body"], "payload");

  // Refusing the redirect makes the redirect answer the response, body included.
  auto refuse = std::make_shared<Recorder>();
  refuse->onRedirect = [](UrlRequest, const UrlResponse&) { return std::nullopt; };
  r = load(peer.request(peer.http("/redirect?code=301&to=/hello")), refuse);
  EXPECT_EQ(r->response->statusCode(), 301);
  EXPECT_EQ(r->body(), "moved");

  // Chains end at their target; an endless chain fails.
  r = load(peer.request(peer.http("/chain?n=4")));
  EXPECT_EQ(r->redirects.size(), 4u);
  EXPECT_EQ(r->body(), "hello");
  r = load(peer.request(peer.http("/chain?n=40")));
  EXPECT_EQ(errorCode(*r), pf::UrlErrorCode::kHttpTooManyRedirects);
}

TEST_F(UrlConnectionTest, ChunkedSlowAndCompressedBodiesArriveWhole) {
  auto r = load(peer.request(peer.http("/chunked?n=50")));
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "chunk" + std::to_string(i) + "\n";
  EXPECT_EQ(r->body(), expected);

  r = load(peer.request(peer.http("/slow?n=3&delay=0.05")));
  EXPECT_EQ(r->body(), "chunk0\nchunk1\nchunk2\n");

  EXPECT_EQ(load(peer.request(peer.http("/gzip")))->body(), "compressed hello");
  EXPECT_EQ(load(peer.request(peer.http("/deflate")))->body(), "deflated hello");
}

TEST_F(UrlConnectionTest, HttpAuthenticationCountsFailures) {
  auto r = std::make_shared<Recorder>();
  r->onChallenge = [&](const std::shared_ptr<pf::UrlAuthenticationChallenge>& c) {
    if (c->previousFailureCount() == 0) {
      c->useCredential(pf::UrlCredential::withUser("user", "wrong"));
    } else if (c->previousFailureCount() == 1) {
      c->useCredential(pf::UrlCredential::withUser("user", "secret"));
    } else {
      c->cancel();
    }
  };
  load(peer.request(peer.http("/auth")), r);
  ASSERT_EQ(r->challenges.size(), 2u);
  EXPECT_EQ(r->challenges[0]->protectionSpace().authenticationMethod, pf::kAuthenticationMethodHttpBasic);
  EXPECT_EQ(r->challenges[0]->protectionSpace().realm, "fx");
  EXPECT_EQ(r->challenges[0]->failureResponse()->statusCode(), 401);
  EXPECT_EQ(r->challenges[1]->previousFailureCount(), 1);
  EXPECT_EQ(r->body(), "welcome user");

  // Cancelling fails the connection.
  auto cancel = std::make_shared<Recorder>();
  cancel->onChallenge = [](const auto& c) { c->cancel(); };
  load(peer.request(peer.http("/auth")), cancel);
  EXPECT_EQ(errorCode(*cancel), pf::UrlErrorCode::kUserCancelledAuthentication);

  // Without a handler: the URL's credential is tried, else the 401 answer is the response.
  auto plain = load(peer.request(peer.http("/auth")));
  EXPECT_EQ(plain->response->statusCode(), 401);
  EXPECT_EQ(plain->body(), "who are you");
  std::string withUser = "http://user:secret@127.0.0.1:" + std::to_string(peer.httpPort()) + "/auth";
  EXPECT_EQ(load(peer.request(withUser))->body(), "welcome user");
}

TEST_F(UrlConnectionTest, IdleTimeOutFailsWithTimedOut) {
  pf::VirtualTimeScope time;
  UrlRequest request = peer.request(peer.http("/stall"));
  request.setTimeoutInterval(20);
  auto r = std::make_shared<Recorder>();
  auto connection = UrlConnection::make(request, r);
  connection->scheduleInRunLoop(pf::RunLoop::current(), pf::kDefaultRunLoopMode);
  connection->start();
  ASSERT_TRUE(pf::RunLoop::current()->spinUntil([&] { return !r->data.empty(); }));
  time.advance(19);
  EXPECT_FALSE(pf::RunLoop::current()->spinUntil([&] { return r->done; }, 0.2));
  time.advance(1);
  ASSERT_TRUE(pf::RunLoop::current()->spinUntil([&] { return r->done; }));
  EXPECT_EQ(errorCode(*r), pf::UrlErrorCode::kTimedOut);
  EXPECT_EQ(r->error->userInfo[pf::kUrlErrorFailingUrlStringKey], peer.http("/stall"));
}

TEST_F(UrlConnectionTest, CancelStopsEveryFurtherCall) {
  auto r = std::make_shared<Recorder>();
  r->onData = [](UrlConnection& c) { c.cancel(); };
  auto connection = UrlConnection::make(peer.request(peer.http("/slow?n=4&delay=0.05")), r);
  connection->scheduleInRunLoop(pf::RunLoop::current(), pf::kDefaultRunLoopMode);
  connection->start();
  ASSERT_TRUE(pf::RunLoop::current()->spinUntil([&] { return !r->data.empty(); }));
  pf::RunLoop::current()->spinUntil([] { return false; }, 0.4);
  EXPECT_EQ(r->events, (std::vector<std::string>{"response", "data"}));
  EXPECT_EQ(r->body(), "chunk0\n");
}

TEST_F(UrlConnectionTest, CookiesAreKeptAndSentBack) {
  auto& jar = pf::CookieStorage::shared();
  jar.deleteAllCookies();
  load(peer.request(peer.http("/cookie/set?session=abc&theme=dark")));
  auto cookies = jar.cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name, "session");
  EXPECT_EQ(cookies[0].domain, "127.0.0.1");
  EXPECT_EQ(load(peer.request(peer.http("/cookie/show")))->body(), "session=abc; theme=dark");

  jar.deleteCookie(cookies[0]);
  EXPECT_EQ(load(peer.request(peer.http("/cookie/show")))->body(), "theme=dark");

  UrlRequest quiet = peer.request(peer.http("/cookie/show"));
  quiet.setHttpShouldHandleCookies(false);
  EXPECT_EQ(load(quiet)->body(), "");
  jar.deleteAllCookies();
}

TEST_F(UrlConnectionTest, ServerTrustIsVerifiedUnlessTheCallerDecides) {
  // Default: the self-signed certificate is refused.
  auto refused = load(peer.request(peer.https("/hello")));
  EXPECT_EQ(errorCode(*refused), pf::UrlErrorCode::kServerCertificateUntrusted);

  // The delegate accepts through the trust object.
  auto accept = std::make_shared<Recorder>();
  accept->onChallenge = [](const auto& c) {
    ASSERT_TRUE(c->protectionSpace().serverTrust);
    EXPECT_EQ(c->protectionSpace().serverTrust->certificateCount(), 1u);
    c->useCredential(pf::UrlCredential::forTrust(c->protectionSpace().serverTrust));
  };
  load(peer.request(peer.https("/hello")), accept);
  EXPECT_EQ(accept->body(), "hello");
  EXPECT_EQ(accept->events.front(), "trust");

  // A delegate leaving it to the system gets the system's refusal, even right after an accepted
  // connection to the same server.
  auto asSystem = std::make_shared<Recorder>();
  asSystem->onChallenge = [](const auto& c) { c->performDefaultHandling(); };
  load(peer.request(peer.https("/hello")), asSystem);
  EXPECT_EQ(errorCode(*asSystem), pf::UrlErrorCode::kServerCertificateUntrusted);
  EXPECT_EQ(errorCode(*load(peer.request(peer.https("/hello")))), pf::UrlErrorCode::kServerCertificateUntrusted);

  // Cancelling the trust challenge.
  auto cancel = std::make_shared<Recorder>();
  cancel->onChallenge = [](const auto& c) { c->cancel(); };
  load(peer.request(peer.https("/hello")), cancel);
  EXPECT_EQ(errorCode(*cancel), pf::UrlErrorCode::kUserCancelledAuthentication);

  // An evaluator on the loader thread: the server's certificate as the only anchor, host checked.
  pf::Certificate anchor = peer.certificate();
  auto pinned = [anchor](pf::ServerTrust& trust, const std::string&) {
    trust.setAnchorCertificates({anchor});
    return trust.evaluate().trusted() ? pf::ChallengeDisposition::UseCredential
                                      : pf::ChallengeDisposition::CancelAuthenticationChallenge;
  };
  auto r = load(peer.request(peer.https("/hello", "localhost")), nullptr,
                [&](UrlConnection& c) { c.setServerTrustEvaluator(pinned); });
  EXPECT_EQ(r->body(), "hello");
  r = load(peer.request(peer.https("/hello", "localhost")), nullptr, [](UrlConnection& c) {
    c.setServerTrustEvaluator([](pf::ServerTrust&, const std::string&) { return pf::ChallengeDisposition::PerformDefaultHandling; });
  });
  EXPECT_EQ(errorCode(*r), pf::UrlErrorCode::kServerCertificateUntrusted);
}

TEST_F(UrlConnectionTest, APrivateCaConfiguredForOpenSslIsTrustedByDefault) {
  // The peer's certificate is its own CA. Named in SSL_CERT_FILE (the platform's own evaluation
  // reads it once, at its first use), it is an anchor of the default road; without it the server
  // stays unknown.
  fxtest::TempDir dir;
  const std::string caFile = (dir / "private-ca.pem").string();
  {
    std::ofstream out(caFile);
    out << peer.certificate().pem();
  }
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  auto trusted = load(peer.request(peer.https("/hello")));
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(trusted->body(), "hello") << (trusted->error ? trusted->error->localizedDescription() + " " + pf::description(trusted->error->userInfo) : "");
  EXPECT_EQ(errorCode(*load(peer.request(peer.https("/hello")))), pf::UrlErrorCode::kServerCertificateUntrusted);
}

TEST_F(UrlConnectionTest, AStricterEvaluatorNeverInheritsAnEarlierEvaluatorsVerdict) {
  // Evaluators come and go with their connections; the pooled TLS connection stays. A refusing
  // evaluator made after an accepting one was freed (quite likely at the same address) is asked
  // itself.
  for (int round = 0; round < 8; ++round) {
    auto accepted = load(peer.request(peer.https("/hello")), nullptr, [](UrlConnection& c) {
      c.setServerTrustEvaluator([](pf::ServerTrust&, const std::string&) { return pf::ChallengeDisposition::UseCredential; });
    });
    ASSERT_EQ(accepted->body(), "hello");
    int asked = 0;
    auto refused = load(peer.request(peer.https("/hello")), nullptr, [&asked](UrlConnection& c) {
      c.setServerTrustEvaluator([&asked](pf::ServerTrust&, const std::string&) {
        ++asked;
        return pf::ChallengeDisposition::PerformDefaultHandling;
      });
    });
    EXPECT_EQ(errorCode(*refused), pf::UrlErrorCode::kServerCertificateUntrusted) << "round " << round;
    EXPECT_EQ(asked, 1);
  }
}

TEST_F(UrlConnectionTest, AClientIdentityIsPresentedOnlyWhenTheFileHoldsCertificateAndKey) {
  auto with = [](std::optional<std::string> identity) {
    return [identity](UrlConnection& c) {
      c.setServerTrustEvaluator([](pf::ServerTrust&, const std::string&) { return pf::ChallengeDisposition::UseCredential; });
      if (identity) c.setClientCertificate(*identity);
    };
  };
  const std::string full = peer.clientIdentityPath();
  // A file of this test's own: the loader says once per path and state of the file that it skips
  // one, so the peer's file was already reported by an earlier run in this process.
  fxtest::TempDir dir;
  const std::string certificateOnly = (dir / "client-cert.pem").string();
  std::filesystem::copy_file(peer.clientCertificateOnlyPath(), certificateOnly);
  pf::LogCapture log;

  // A server that never asks: neither file stands in the way.
  EXPECT_EQ(load(peer.request(peer.https("/peer")), nullptr, with(certificateOnly))->body(), "anonymous");
  EXPECT_EQ(load(peer.request(peer.https("/peer")), nullptr, with(certificateOnly))->body(), "anonymous");
  EXPECT_EQ(load(peer.request(peer.https("/peer")), nullptr, with(full))->body(), "anonymous");
  auto skipped = log.lines();
  EXPECT_EQ(std::count_if(skipped.begin(), skipped.end(),
                          [&](const std::string& l) { return l.find(certificateOnly) != std::string::npos; }),
            1);

  // A server that requires one: the full identity gets through, anything less fails cleanly.
  EXPECT_EQ(load(peer.request(peer.httpsClientAuth("/peer")), nullptr, with(full))->body(), "fx-client");
  for (const auto& identity : {std::optional<std::string>(certificateOnly), std::optional<std::string>()}) {
    auto refused = load(peer.request(peer.httpsClientAuth("/peer")), nullptr, with(identity));
    EXPECT_TRUE(refused->error);
    EXPECT_FALSE(refused->response);
    EXPECT_TRUE(refused->data.empty());
  }
}

TEST_F(UrlConnectionTest, ARaisingDelegateOrBodyStreamNeitherStallsNorCrashesTheConnection) {
  pf::LogCapture log;
  // A delegate that raises on the first piece of the body: later pieces and the end still arrive.
  auto raising = std::make_shared<Recorder>();
  bool raised = false;
  raising->onData = [&](UrlConnection&) {
    if (!raised) {
      raised = true;
      throw std::runtime_error("delegate bug");
    }
  };
  auto r = load(peer.request(peer.http("/chunked?n=4")), raising);
  EXPECT_TRUE(raised);
  EXPECT_EQ(r->events.back(), "finish");
  EXPECT_EQ(r->body(), "chunk0\nchunk1\nchunk2\nchunk3\n");
  EXPECT_TRUE(log.contains("*** uncaught exception in a URL loading event: delegate bug"));

  // A body stream that raises inside libcurl's read callback fails the load.
  struct Broken : pf::HttpBodyStream {
    std::ptrdiff_t read(std::span<std::uint8_t>) override { throw std::runtime_error("stream bug"); }
  };
  UrlRequest put = peer.request(peer.http("/echo"));
  put.setHttpMethod("PUT");
  put.setHttpBodyStream(std::make_shared<Broken>());
  r = load(put);
  EXPECT_TRUE(r->error);
  EXPECT_TRUE(log.contains("*** uncaught exception in a URL load's body stream: stream bug"));

  // An evaluator that raises trusts nothing.
  r = load(peer.request(peer.https("/hello")), nullptr, [](UrlConnection& c) {
    c.setServerTrustEvaluator([](pf::ServerTrust&, const std::string&) -> pf::ChallengeDisposition {
      throw std::runtime_error("judge bug");
    });
  });
  EXPECT_EQ(errorCode(*r), pf::UrlErrorCode::kServerCertificateUntrusted);
  EXPECT_TRUE(log.contains("judge bug"));
}

TEST_F(UrlConnectionTest, SynchronousAndQueueSendsCollectTheAnswer) {
  auto result = UrlConnection::sendSynchronousRequest(peer.request(peer.http("/hello")));
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->statusCode(), 200);
  EXPECT_EQ(pf::toString(result.data), "hello");
  EXPECT_FALSE(result.error);

  // Nothing listens on a port the peer just had for its HTTP server closed? Use port 1.
  result = UrlConnection::sendSynchronousRequest(UrlRequest(pf::Url::parse("http://127.0.0.1:1/")));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, pf::UrlErrorCode::kCannotConnectToHost);
  EXPECT_EQ(result.error->domain, pf::kUrlErrorDomain);

  auto queue = pf::OperationQueue::make();
  std::atomic<bool> done{false};
  std::string body;
  UrlConnection::sendAsynchronousRequest(peer.request(peer.http("/chunked?n=2")), queue,
                                         [&](const UrlConnection::Result& r) {
                                           body = pf::toString(r.data);
                                           done = true;
                                         });
  ASSERT_TRUE(pf::RunLoop::current()->spinUntil([&] { return done.load(); }));
  EXPECT_EQ(body, "chunk0\nchunk1\n");
}

TEST_F(UrlConnectionTest, UnsupportedSchemesFailClearly) {
  auto r = load(UrlRequest(pf::Url::parse("ftp://127.0.0.1/file")));
  EXPECT_EQ(errorCode(*r), pf::UrlErrorCode::kUnsupportedUrl);
  r = load(UrlRequest(std::nullopt));
  EXPECT_EQ(errorCode(*r), pf::UrlErrorCode::kBadUrl);
}

}  // namespace
