// URLs, header fields and response heads.

#include <gtest/gtest.h>

#include "platform/net/HttpHeaders.h"
#include "platform/net/Url.h"
#include "platform/net/UrlError.h"
#include "platform/net/UrlResponse.h"

namespace {

using pf::HttpHeaders;
using pf::Url;
using pf::UrlResponse;

TEST(Url, ParsesPartsAndRefusesWhatIsNotAUrl) {
  auto url = Url::parse("HTTPS://me:p%40ss@Example.com:8443/a%20b/c.txt?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a b/c.txt");
  EXPECT_EQ(url->lastPathComponent(), "c.txt");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->user(), "me");
  EXPECT_EQ(url->password(), "p@ss");
  EXPECT_EQ(url->withoutCredentials().find("me:"), std::string::npos);

  auto v6 = Url::parse("http://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(Url::parse("http://127.0.0.1/")->effectivePort(), 80);

  EXPECT_FALSE(Url::parse("not a url"));
  EXPECT_FALSE(Url::parse("http://exa mple.com/"));
  EXPECT_FALSE(Url::parse(""));
  EXPECT_FALSE(Url::parse("http://"));
}

TEST(Url, ResolvesAgainstABase) {
  auto base = *Url::parse("http://h/api/");
  EXPECT_EQ(Url::parse("users", base)->absoluteString(), "http://h/api/users");
  EXPECT_EQ(Url::parse("/root", base)->absoluteString(), "http://h/root");
  EXPECT_EQ(Url::parse("../up", *Url::parse("http://h/a/b/c"))->absoluteString(), "http://h/a/up");
  EXPECT_EQ(Url::parse("https://other/x", base)->absoluteString(), "https://other/x");
  EXPECT_EQ(Url::parse("?q=1", *Url::parse("http://h/p"))->absoluteString(), "http://h/p?q=1");
}

TEST(Url, FileUrlsRoundTripPaths) {
  auto url = Url::fileUrl("/tmp/dir/a b#c.tmp");
  EXPECT_TRUE(url.isFileUrl());
  EXPECT_EQ(url.filePath(), "/tmp/dir/a b#c.tmp");
  EXPECT_EQ(url.lastPathComponent(), "a b#c.tmp");
}

TEST(HttpHeaders, LookUpWithoutCaseAndKeepRepeatedFields) {
  HttpHeaders h;
  h.append("Set-Cookie", "a=1");
  h.append("set-cookie", "b=2");
  h.set("Content-Type", "text/html");
  EXPECT_EQ(h.value("SET-COOKIE"), "a=1, b=2");
  EXPECT_EQ(h.values("Set-Cookie").size(), 2u);
  h.set("CONTENT-TYPE", "text/plain");
  EXPECT_EQ(h.values("content-type"), std::vector<std::string>{"text/plain"});
  h.add("Accept", "a");
  h.add("accept", "b");
  EXPECT_EQ(h.value("Accept"), "a,b");
  h.remove("set-cookie");
  EXPECT_FALSE(h.contains("Set-Cookie"));
  EXPECT_EQ(h.toValue(), (pf::Value{{"Content-Type", "text/plain"}, {"Accept", "a,b"}}));
}

TEST(UrlResponse, ReadsTypeCharsetLengthAndFileName) {
  auto url = *Url::parse("http://host/files/report.pdf?x=1");
  UrlResponse r(url, 200,
                HttpHeaders{{"Content-Type", "Text/HTML; Charset=\"UTF-8\""}, {"Content-Length", "12"}});
  EXPECT_EQ(r.mimeType(), "text/html");
  EXPECT_EQ(r.textEncodingName(), "utf-8");
  EXPECT_EQ(r.expectedContentLength(), 12);
  EXPECT_EQ(r.suggestedFilename(), "report.pdf");

  UrlResponse bad(url, 200, HttpHeaders{{"Content-Length", "12abc"}});
  EXPECT_EQ(bad.expectedContentLength(), -1);
  EXPECT_FALSE(bad.mimeType());

  // Names from Content-Disposition never carry directories.
  auto named = [&](const std::string& disposition) {
    return UrlResponse(url, 200, HttpHeaders{{"Content-Disposition", disposition}}).suggestedFilename();
  };
  EXPECT_EQ(named("attachment; filename=\"../../etc/passwd\""), "passwd");
  EXPECT_EQ(named("attachment; filename=plain.txt; filename*=UTF-8''na%C3%AFve%20file.txt"), "naïve file.txt");
  EXPECT_EQ(named("attachment; filename=\"..\""), "report.pdf");
  EXPECT_EQ(named("attachment; filename=\"C:\\\\evil\\\\x.exe\""), "x.exe");

  EXPECT_EQ(UrlResponse(*Url::parse("http://host.example/"), 200, {}).suggestedFilename(), "host.example");
}

TEST(UrlError, CarriesDomainCodeAndFailingUrl) {
  auto url = Url::parse("https://h/x");
  auto e = pf::makeUrlError(pf::UrlErrorCode::kTimedOut, url);
  EXPECT_EQ(e.domain, "NSURLErrorDomain");
  EXPECT_EQ(e.code, -1001);
  EXPECT_EQ(e.localizedDescription(), "The request timed out.");
  EXPECT_EQ(e.userInfo[pf::kUrlErrorFailingUrlStringKey], "https://h/x");
}

}  // namespace
