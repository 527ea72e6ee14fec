// Checking an upload's name and demo.
#include "server/upload.h"

#include <openssl/evp.h>

#include "console/daily.h"

namespace dunvik::scores {

std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty()) return "a name is needed (?name=...)";
    if (name.size() > kMaxNameLength) {
        return "a name is at most " + std::to_string(kMaxNameLength) + " characters";
    }
    // Plain char may be signed, so a byte above 0x7f, such as a piece of a UTF-8 letter, shows up
    // either as negative or as more than 0x7e. One of the two tests refuses it on every platform.
    for (const char c : name) {
        if (c < 0x20 || c > 0x7e) {
            return "a name is made of printable characters (letters, digits, spaces, "
                   "punctuation)";
        }
    }
    return std::nullopt;
}

Result<Upload> parseUpload(std::string_view name, const std::string& body) {
    if (const std::optional<std::string> problem = nameProblem(name)) return Failure{*problem};
    // Measured before parsing, so an oversized body costs no parse; exactly 1 MiB still passes.
    if (body.size() > kMaxUploadBytes) return Failure{"the demo is too large"};
    Result<DemoRecording> demo = parseDemo(body, "demo");
    if (!demo) return Failure{demo.reason()};
    // The hash covers the body as it was sent, so two files differing in one byte have different
    // hashes even if they replay alike.
    return Upload{std::string(name), std::move(demo.value()), sha256Hex(body)};
}

std::optional<std::string> dailyBoardOf(const DemoRecording& demo, std::time_t submittedAt) {
    if (!demo.daily || dailySeed(*demo.daily) != demo.seed) return std::nullopt;
    const std::optional<long> day = dayNumber(*demo.daily);
    const std::optional<long> today = dayNumber(utcDate(submittedAt));
    // A game of day 100 counts on day 100 or 101; on day 99 or 102 it has no board.
    if (!day || !today || (*day != *today && *day != *today - 1)) return std::nullopt;
    return demo.daily;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, leading zeros kept: the byte 0x0a gives "0a", so the digest's 32 bytes
        // are 64 digits.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace dunvik::scores
