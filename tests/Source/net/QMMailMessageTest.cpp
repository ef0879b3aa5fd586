// The mail body reader and the encoded words of headers, on their own.
#include "QMMailMessage.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>

#include <string>

namespace {

// Reads the whole body `step` bytes at a time.
std::string ReadAll(QMMailBody& body, std::size_t step) {
    std::string out;
    std::string buffer(step, '\0');
    for (;;) {
        const std::size_t n = body.Read(&buffer[0], step);
        if (n == CURL_READFUNC_ABORT) return out + "<aborted>";
        if (n == 0) return out;
        out.append(buffer, 0, n);
    }
}

TEST(QMMailBodyTest, TextAndFilesReadWholeInPiecesOfAnySize) {
    qmtest::TempFolder folder;
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    qmtest::WriteBytes(folder / "data.bin", bytes);
    qmtest::WriteBytes(folder / "empty.bin", "");
    // Lines of 76 characters, each ended by CR LF, as base64 and sed make them.
    const std::string expected =
        qmtest::RunTool("base64 -w 76 '" + folder / "data.bin" + "' | sed 's/$/\\r/'").output;
    ASSERT_FALSE(expected.empty());
    for (const std::size_t step : {1u, 7u, 4096u, 1u << 20}) {
        SCOPED_TRACE(step);
        QMMailBody body;
        body.AppendText("head\r\n");
        body.AppendBase64File(::open((folder / "data.bin").c_str(), O_RDONLY | O_CLOEXEC));
        body.AppendText("middle\r\n");
        body.AppendBase64File(::open((folder / "empty.bin").c_str(), O_RDONLY | O_CLOEXEC));
        body.AppendText("tail");
        EXPECT_EQ(ReadAll(body, step), "head\r\n" + expected + "middle\r\ntail");
    }
}

TEST(QMMailBodyTest, AFileThatCannotBeReadAbortsTheTransfer) {
    qmtest::TempFolder folder;
    QMMailBody body;
    body.AppendText("head\r\n");
    body.AppendBase64File(::open(folder.path().c_str(), O_RDONLY | O_CLOEXEC));  // a folder: read fails
    body.AppendText("tail");
    EXPECT_EQ(ReadAll(body, 4096), "head\r\n<aborted>");
}

// The bytes of Q-encoded words, joined.
std::string DecodedWords(const std::string& words, bool& wordsTooLong) {
    std::string out;
    std::string::size_type at = 0;
    wordsTooLong = false;
    while ((at = words.find("=?UTF-8?q?", at)) != std::string::npos) {
        const std::string::size_type end = words.find("?=", at + 10);
        if (end - at + 2 > 75) wordsTooLong = true;
        const std::string payload = words.substr(at + 10, end - at - 10);
        // A word holds whole characters only: it never ends inside one.
        std::string bytes;
        for (std::size_t i = 0; i < payload.size(); ++i) {
            if (payload[i] == '_') {
                bytes += ' ';
            } else if (payload[i] == '=') {
                bytes += static_cast<char>(std::stoi(payload.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                bytes += payload[i];
            }
        }
        for (std::size_t i = 0; i < bytes.size();) {
            const unsigned char lead = static_cast<unsigned char>(bytes[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            EXPECT_LE(i + length, bytes.size()) << "a word ends inside a character: " << payload;
            i += length;
        }
        out += bytes;
        at = end + 2;
    }
    return out;
}

TEST(QMMailMessageTest, EncodedWordsKeepEveryCharacterWhole) {
    for (const std::string& text : {std::string("caf\xC3\xA9 au lait"), std::string(100, 'a') + "\xF0\x9F\x93\xA7",
                                   std::string("\"quotes\", <angles>? =equals_ _"),
                                   [] {
                                       std::string many;
                                       for (int i = 0; i < 40; ++i) many += "\xE2\x82\xAC\xF0\x9F\x93\xA7x";
                                       return many;
                                   }()}) {
        SCOPED_TRACE(text);
        const std::string words = EncodedWords(text, "\r\n ", 9);
        bool tooLong = false;
        EXPECT_EQ(DecodedWords(words, tooLong), text);
        EXPECT_FALSE(tooLong);
        // Nothing a header or an address reads as its own syntax stands raw.
        EXPECT_EQ(words.find_first_of("\"<>,"), std::string::npos) << words;
        EXPECT_LE(words.find("\r\n") == std::string::npos ? words.size() + 9 : words.find("\r\n") + 9, 75u);
    }
    EXPECT_EQ(QuotedOrEncoded("Plain, Name", " "), "\"Plain, Name\"");
    EXPECT_EQ(QuotedOrEncoded("Say \"hi\"", " ").compare(0, 10, "=?UTF-8?q?"), 0);
}

}  // namespace
