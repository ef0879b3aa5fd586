// Masking of passwords and credentials in the texts the plug-in reports.
#include "QMSecrets.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskSecretTest, KeepsTwoCharactersAtEachEndOfLongSecrets) {
    const struct {
        std::string secret;
        std::string masked;
    } cases[] = {
        {"", ""},
        {"a", "*"},
        {"abcd", "****"},
        {"abcde", "ab*de"},
        {"secret7", "se***t7"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9", "\xC3\xA4\xC3\xB6*\xC3\x9F\xC3\xA9"},  // characters, not bytes
        {"\xE2\x82\xAC\xE2\x82\xAC", "**"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskSecret(c.secret), c.masked) << c.secret;
}

TEST(MaskSecretTest, MasksThePasswordOfEveryAddress) {
    const struct {
        std::string text;
        std::string masked;
    } cases[] = {
        {"http://user:secret123@host/path", "http://user:se*****23@host/path"},
        {"http://user@host/path", "http://user@host/path"},
        {"http://host:8080/a@b", "http://host:8080/a@b"},
        {"ftp://a:pw@h and sftp://b:longpass@h:22/x", "ftp://a:**@h and sftp://b:lo****ss@h:22/x"},
        {"to 'http://u:p:q@h/' now", "to 'http://u:***@h/' now"},
        {"no address here", "no address here"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskAddressPasswords(c.text), c.masked) << c.text;
}

TEST(MaskSecretTest, MasksAuthorizationValuesInHeaderBlocks) {
    const std::string block =
        "GET http://u:hunter22@h/ HTTP/1.1\r\n"
        "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
        "proxy-AUTHORIZATION:  Bearer abcdefgh\r\n"
        "X-Authorization-Note: kept\r\n"
        "Cookie: session=0123456789\r\n"
        "\r\n";
    EXPECT_EQ(MaskCredentialHeaders(block.data(), block.size()),
              "GET http://u:hu****22@h/ HTTP/1.1\r\n"
              "Authorization: Ba******************Q=\r\n"
              "proxy-AUTHORIZATION:  Be***********gh\r\n"
              "X-Authorization-Note: kept\r\n"
              "Cookie: se**************89\r\n"
              "\r\n");
    for (const char* name : {"Authorization", "proxy-authorization", "COOKIE"}) EXPECT_TRUE(IsCredentialHeader(name));
    for (const char* name : {"Set-Cookie", "Cookie2", "X-Authorization", ""}) EXPECT_FALSE(IsCredentialHeader(name));
    const struct {
        std::string line;
        std::string masked;
    } commands[] = {
        {"Authorization:", "Authorization:"},
        {"PASS s3cr3t!\r\n", "PASS s3***t!\r\n"},
        {"AUTH PLAIN AGZvbwBiYXI=\r\n", "AUTH PLAIN AG********I=\r\n"},
        {"AUTH LOGIN\r\n", "AUTH LOGIN\r\n"},
        {"USER quill\r\n", "USER quill\r\n"},
        {"PASSIVE\r\n", "PASSIVE\r\n"},
    };
    for (const auto& c : commands) EXPECT_EQ(MaskCredentialHeaders(c.line.data(), c.line.size()), c.masked) << c.line;
}

}  // namespace
