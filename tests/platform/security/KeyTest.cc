#include "platform/security/Key.h"

#include <gtest/gtest.h>

#include "platform/security/Certificate.h"
#include "platform/security/Random.h"
#include "platform/security/SecurityTestSupport.h"

using sectest::pki;
using sectest::readBytes;
using sectest::readText;

namespace {

pf::Key privateKey1024() { return *pf::Key::privateKeyFromPem(readText(pki() / "rsa1024.key.pem")); }
pf::Key publicKey1024() { return *pf::Key::publicKeyFromPem(readText(pki() / "rsa1024.pub.pem")); }

// A block below every 1024-bit modulus: the top byte is zero.
pf::Bytes smallBlock() {
  pf::Bytes block = pf::randomBytes(128);
  block[0] = 0;
  return block;
}

}  // namespace

TEST(Key, EveryFormGivesTheSameKey) {
  auto pub = publicKey1024();
  auto fromDer = pf::Key::publicKeyFromDer(readBytes(pki() / "rsa1024.pub.der"));
  auto fromCert = pf::Key::publicKeyFromCertificate(readBytes(pki() / "rsa1024.cert.der"));
  auto priv = privateKey1024();
  ASSERT_TRUE(fromDer && fromCert);
  EXPECT_EQ(pub, *fromDer);
  EXPECT_EQ(pub, *fromCert);
  EXPECT_EQ(pub, priv.publicKey());
  EXPECT_FALSE(pub == priv);  // same material, different class
  EXPECT_TRUE(priv.isPrivate());
  EXPECT_EQ(pub.blockSize(), 128u);
  EXPECT_EQ(priv.blockSize(), 128u);
  EXPECT_EQ(pub.bits(), 1024);
  EXPECT_EQ(pf::Key::publicKeyFromDer(pub.publicKeyDer()), pub);
  // A PEM certificate gives its key; PKCS#8 private keys read as well.
  auto leafKey = pf::Key::privateKeyFromPem(readText(pki() / "leaf.key.pem"));
  ASSERT_TRUE(leafKey);
  EXPECT_EQ(pf::Key::publicKeyFromPem(readText(pki() / "leaf.pem")), leafKey->publicKey());
  EXPECT_EQ(leafKey->blockSize(), 256u);
  EXPECT_NE(leafKey->publicKey(), pub);
}

TEST(Key, RefusesWhatIsNotAKey) {
  auto der = readBytes(pki() / "rsa1024.pub.der");
  EXPECT_FALSE(pf::Key::publicKeyFromDer({}));
  EXPECT_FALSE(pf::Key::publicKeyFromDer(pf::toBytes("not a key")));
  auto truncated = der;
  truncated.resize(der.size() - 1);
  EXPECT_FALSE(pf::Key::publicKeyFromDer(truncated));
  auto trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(pf::Key::publicKeyFromDer(trailing));
  EXPECT_FALSE(pf::Key::publicKeyFromPem(readText(pki() / "rsa1024.key.pem")));  // a private key block
  EXPECT_FALSE(pf::Key::privateKeyFromPem(readText(pki() / "rsa1024.pub.pem")));
  EXPECT_FALSE(pf::Key::privateKeyFromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  EXPECT_FALSE(pf::Key::publicKeyFromCertificate(der));
}

TEST(Key, RawRsaAppliesTheKeysOwnExponent) {
  auto pub = publicKey1024();
  auto priv = privateKey1024();
  pf::Bytes block = smallBlock();
  auto encrypted = pub.rawRsa(block);
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(encrypted->size(), 128u);
  EXPECT_EQ(priv.rawRsa(*encrypted), block);
  auto signature = priv.rawRsa(block);
  ASSERT_TRUE(signature);
  EXPECT_EQ(pub.rawRsa(*signature), block);
  // Short input is a number left-padded to the block; the answer is always a whole block.
  auto shortOne = pub.rawRsa(pf::toBytes("hi"));
  ASSERT_TRUE(shortOne);
  pf::Bytes padded(126, 0);
  padded.push_back('h');
  padded.push_back('i');
  EXPECT_EQ(priv.rawRsa(*shortOne), padded);
  auto zero = pub.rawRsa(pf::Bytes(128, 0));
  EXPECT_EQ(zero, pf::Bytes(128, 0));
}

TEST(Key, RawRsaRefusesNumbersNotBelowTheModulus) {
  auto pub = publicKey1024();
  auto priv = privateKey1024();
  EXPECT_FALSE(pub.rawRsa(pf::Bytes(128, 0xff)));
  EXPECT_FALSE(priv.rawRsa(pf::Bytes(128, 0xff)));
  EXPECT_FALSE(pub.rawRsa(pf::Bytes(129, 0)));
  // The modulus itself (from the DER SubjectPublicKeyInfo of a 1024-bit key: 0x02 0x81 0x81 0x00 n).
  auto der = pub.publicKeyDer();
  std::size_t at = 0;
  for (std::size_t i = 0; i + 4 < der.size(); ++i)
    if (der[i] == 0x02 && der[i + 1] == 0x81 && der[i + 2] == 0x81 && der[i + 3] == 0x00) at = i + 4;
  ASSERT_NE(at, 0u);
  pf::Bytes modulus(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at) + 128);
  EXPECT_FALSE(pub.rawRsa(modulus));
  modulus.back() -= 1;
  EXPECT_TRUE(pub.rawRsa(modulus));
  // Keys that are not RSA have no raw RSA operation.
  auto ec = pf::Key::publicKeyFromPem(readText(pki() / "root.pem"));
  ASSERT_TRUE(ec);
  EXPECT_FALSE(ec->isRsa());
  EXPECT_FALSE(ec->rawRsa(pf::Bytes(1, 1)));
}

TEST(Key, RawRsaBlocksInteroperateWithTheOpensslCommand) {
  fxtest::TempDir dir;
  auto pub = publicKey1024();
  auto priv = privateKey1024();
  const std::string priPem = (pki() / "rsa1024.key.pem").string();
  const std::string pubPem = (pki() / "rsa1024.pub.pem").string();
  auto pkeyutl = [&](std::vector<std::string> args, const pf::Bytes& in) {
    sectest::writeBytes(dir / "in.bin", in);
    std::vector<std::string> argv{"/usr/bin/openssl", "pkeyutl", "-pkeyopt", "rsa_padding_mode:none",
                                  "-in", (dir / "in.bin").string(), "-out", (dir / "out.bin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(sectest::run(argv), 0);
    return readBytes(dir / "out.bin");
  };
  pf::Bytes block = smallBlock();

  // Ours with the public key, theirs with the private key, and the other way round.
  EXPECT_EQ(pkeyutl({"-decrypt", "-inkey", priPem}, *pub.rawRsa(block)), block);
  EXPECT_EQ(priv.rawRsa(pkeyutl({"-encrypt", "-pubin", "-inkey", pubPem}, block)), block);
  // Ours with the private key (a raw signature), recovered by theirs; and theirs (the private
  // exponent applied by a raw "decrypt") recovered by ours.
  EXPECT_EQ(pkeyutl({"-verifyrecover", "-pubin", "-inkey", pubPem}, *priv.rawRsa(block)), block);
  EXPECT_EQ(pub.rawRsa(pkeyutl({"-decrypt", "-inkey", priPem}, block)), block);
}
