// SHA-256 and AES over 1 MB and 100 MB beside `openssl dgst` and `openssl enc` on the same
// bytes, and 1,000 RSA signatures with a 2048-bit key beside `openssl speed rsa2048`.  Each
// line prints throughput as a ratio to openssl's (target: digests and AES at least 0.80 on
// 100 MB).  The plug-in's own part is the work after its parameters are read; the whole call
// through the host adds the host's text conversion.  Run by hand:
//   build/crypto_bench [megabytes]
#include "QMBenchCalls.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "QMCipher.h"
#include "QMCryptoLibrary.h"
#include "QMDigest.h"
#include "QMRSA.h"

#include <qmhost/TestHost.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using qmtest::ShellQuote;

// The fixed seed gives the same bytes on every run, so figures from different runs compare like
// with like. Only the letters a to z occur, so each character is one byte in UTF-8 and the text
// handed to the host has as many characters as the file has bytes.
std::string RandomText(std::size_t bytes) {
    std::mt19937 random(7);
    std::string text(bytes, ' ');
    for (char& c : text) c = char('a' + random() % 26);
    return text;
}

// The ratio is openssl's time over ours, so higher is better: 100 MB in 0.25 s beside 0.20 s
// prints 400.0 MB/s and a ratio of 0.80.
void Line(const char* what, std::size_t megabytes, double ours, double anchor, const char* anchorName) {
    std::printf("%-40s %4zu MB %8.3f s  %7.1f MB/s  ratio %5.2f beside %s (%.3f s)\n", what, megabytes, ours,
                double(megabytes) / ours, anchor / ours, anchorName, anchor);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t largest = argc > 1 ? std::size_t(std::atol(argv[1])) : 100;
    // openssl enc takes -K and -iv in hex: 64 digits make the 32 bytes of a 256-bit key, 32 digits
    // the 16 bytes of an AES block.
    const std::string key32 = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    const std::string iv16 = "00112233445566778899AABBCCDDEEFF";
    int status = 0;
    try {
        const qmtest::TempFolder temporary;
        StartCryptoLibraries();
        qmhost::Plugin plugin;
        plugin.Init();
        for (const std::size_t megabytes : {std::size_t(1), largest}) {
            // The shift turns megabytes into bytes: 100 << 20 is 104,857,600.
            const std::string text = RandomText(megabytes << 20);
            const std::string file = temporary / "input";
            qmtest::WriteBytes(file, text);

            // The anchor's time includes starting the shell and openssl and reading the file,
            // which weighs far more at 1 MB than at 100 MB.
            const double dgst =
                Best([&] { ShellOutput("openssl dgst -sha256 -binary " + ShellQuote(file) + " > /dev/null"); });
            const double digest = Best([&] { MessageDigest(text, 2, 1); });
            // Built outside the timer, so only what the call itself does with the value is
            // counted.
            const qmhost::Value textValue = qmhost::Value::Text(text);
            const double digestCall =
                Best([&] { Checked(plugin.Call("QM_MessageDigest", {textValue}), "QM_MessageDigest"); });
            Line("SHA-256, plug-in's part", megabytes, digest, dgst, "openssl dgst");
            Line("QM_MessageDigest (whole call)", megabytes, digestCall, dgst, "openssl dgst");

            const double cfb = Best([&] {
                ShellOutput("openssl enc -aes-256-cfb -K " + key32 + " -iv " + iv16 + " -in " + ShellQuote(file) +
                            " > /dev/null");
            });
            // The key is derived once, ahead of the timer, so the figure below holds the
            // encryption alone.
            QMSecretBytes key;
            QMSecretBytes field;
            DeriveAESKeyIV("password", key, field);
            const double aes = Best([&] { AESEncrypt(key, text, field); });
            Line("AES-256-CFB128 (QM_EncryptAES's cipher)", megabytes, aes, cfb, "openssl enc");

            const double cbc = Best([&] {
                ShellOutput("openssl enc -aes-256-cbc -K " + key32 + " -iv " + iv16 + " -in " + ShellQuote(file) +
                            " > /dev/null");
            });
            // The copy into a vector is made before timing, for the same reason.
            const std::vector<unsigned char> data(text.begin(), text.end());
            const QMSecretBytes cbcKey(32, 0x11);
            const QMSecretBytes cbcVector(16, 0x22);
            const double named = Best([&] { CipherEncrypt("aes-256-cbc", data, cbcKey, cbcVector, true); });
            Line("aes-256-cbc (QM_CipherEncrypt's cipher)", megabytes, named, cbc, "openssl enc");
            std::printf("\n");
        }

        const std::string keyFile = temporary / "key.pem";
        ShellOutput("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(keyFile) +
                    " 2>/dev/null");
        const std::string pem = qmtest::ReadBytes(keyFile);
        const std::string speed = ShellOutput("openssl speed -seconds 3 -mr rsa2048 2>/dev/null");
        // Machine-readable form: "+F2:<index>:<bits>:<signatures per second>:<verifications per second>".
        const std::size_t at = speed.find("+F2:");
        if (at == std::string::npos) throw std::runtime_error("no openssl speed figures");
        std::size_t field = at;
        // Each pass moves just past the next colon. In "+F2:0:2048:1500.0:50000.0" the position
        // goes to "0", then "2048", then "1500.0", where atof reads up to the following colon.
        for (int colons = 0; colons < 3; ++colons) field = speed.find(':', field) + 1;
        const double perSecond = std::atof(speed.c_str() + field);
        const int signatures = 1000;
        const std::vector<unsigned char> data(100, 'd');
        // One timed pass over all 1,000 signatures, not a best of three. The PEM text goes in on
        // every call, so its parsing counts here, while openssl speed signs with a key it has
        // already loaded.
        const double sign = Seconds([&] {
            for (int i = 0; i < signatures; ++i) SignRSA(data, pem, "", "");
        });
        const qmhost::Value keyValue = qmhost::Value::Text(pem);
        const qmhost::Value dataValue = qmhost::Value::Text(std::string(100, 'd'));
        const double signCalls = Seconds([&] {
            for (int i = 0; i < signatures; ++i)
                Checked(plugin.Call("QM_SignatureGenerateRSA", {dataValue, keyValue}), "QM_SignatureGenerateRSA");
        });
        // Turns openssl's rate into the time it would need for as many signatures: at 1,500 a
        // second, 1,000 take 0.667 s.
        const double anchor = signatures / perSecond;
        std::printf("%-40s %5d   %8.3f s  %7.0f /s    ratio %5.2f beside openssl speed rsa2048 (%.0f /s)\n",
                    "SignRSA, key read each time", signatures, sign, signatures / sign, anchor / sign, perSecond);
        std::printf("%-40s %5d   %8.3f s  %7.0f /s    ratio %5.2f beside openssl speed rsa2048\n",
                    "QM_SignatureGenerateRSA (whole call)", signatures, signCalls, signatures / signCalls,
                    anchor / signCalls);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crypto_bench: %s\n", e.what());
        status = 1;
    }
    // Reached after success and after a caught exception alike. The plug-in and the temporary
    // folder live inside the try block, so they are already destroyed when the libraries stop;
    // moving them out would reverse that order.
    StopCryptoLibraries();
    return status;
}
