// Opening a 10 MB payload with CryptoBox::decrypt against OpenSSL called directly on the
// same bytes, in the same run. Prints the ratios at the end.

#include "crypto/CryptoBox.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace vellumtide;

namespace {

// Ten million bytes of plaintext. The payload is built with this size, and every benchmark reports
// throughput from it.
constexpr qsizetype payloadSize = 10 * 1000 * 1000;
// Each benchmark runs seven times and reports only the aggregates. RatioReporter takes the median
// aggregate from these.
constexpr int repetitions = 7;

// Lets evpOpen's unique_ptr free the EVP context on every return path, including the early return
// when a step fails.
struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One sealed payload, as text (what decrypt takes) and as raw bytes (what EVP takes).
struct Payload
{
    QByteArray key;
    EncryptedBlob blob;
    QByteArray nonce;
    QByteArray sealed; // ciphertext then tag

    // The function-local static builds the payload once, on the first call. All three benchmarks
    // then share one key, nonce and ciphertext, and each benchmark calls this before its timed
    // loop.
    static const Payload& get()
    {
        static const Payload payload = [] {
            Payload p;
            // AES-256 needs a 32-byte key.
            p.key = QByteArray(32, '\x5a');
            QByteArray plaintext(payloadSize, Qt::Uninitialized);
            // Fills the buffer with deterministic bytes that are not all equal. For example, i = 8
            // gives (8 * 131) >> 3 = 131, which is then cast to char.
            for (qsizetype i = 0; i < plaintext.size(); ++i)
                plaintext[i] = static_cast<char>((i * 131) >> 3);
            // The result is unwrapped with value(), so the setup depends on encryption succeeding.
            p.blob = CryptoBox::encrypt(plaintext, p.key).value();
            p.nonce = QByteArray::fromBase64(p.blob.nonceB64);
            p.sealed = QByteArray::fromBase64(p.blob.ciphertextB64);
            return p;
        }();
        return payload;
    }
};

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// AES-256-GCM opening with EVP, the way a direct caller would write it.
QByteArray evpOpen(const QByteArray& key, const QByteArray& nonce, const unsigned char* sealed,
                   int sealedLength)
{
    // The last 16 bytes are the GCM tag. For example, 10,000,016 sealed bytes give 10,000,000
    // bytes of plaintext.
    const int length = sealedLength - 16;
    QByteArray plaintext(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // Any failing step returns an empty QByteArray, including DecryptFinal rejecting the tag. The
    // tag has to be set before DecryptFinal so that it can be checked. No AAD is passed, and the
    // nonce uses the GCM default length.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key),
                           bytesOf(nonce)) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written, sealed, length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<unsigned char*>(sealed + length)) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return {};
    return plaintext;
}

void cryptoBoxDecrypt(benchmark::State& state)
{
    const Payload& p = Payload::get();
    for (auto _ : state) {
        // decrypt takes base64 text, so each iteration also pays for decoding the nonce and the
        // ciphertext.
        auto opened = CryptoBox::decrypt(p.blob.nonceB64, p.blob.ciphertextB64, p.key);
        if (!opened)
            state.SkipWithError("decrypt failed");
        // Keeps the compiler from discarding the result as unused.
        benchmark::DoNotOptimize(opened);
    }
    // Throughput counts plaintext bytes. For example, 20 iterations give 200,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * payloadSize);
}

// The cipher alone on the raw bytes: the floor for any implementation.
void evpDecryptRawBytes(benchmark::State& state)
{
    // Base64 was already decoded in Payload, so the loop times only the context, AES-GCM and the
    // output buffer.
    const Payload& p = Payload::get();
    for (auto _ : state) {
        QByteArray opened =
            evpOpen(p.key, p.nonce, bytesOf(p.sealed), static_cast<int>(p.sealed.size()));
        if (opened.isEmpty())
            state.SkipWithError("EVP decrypt failed");
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * payloadSize);
}

// The whole job with OpenSSL alone: its base64 decoder, then the cipher.
void evpBase64AndDecrypt(benchmark::State& state)
{
    const Payload& p = Payload::get();
    const QByteArray& text = p.blob.ciphertextB64;
    for (auto _ : state) {
        // Holds 12 nonce bytes plus room for one more 3-byte group. EVP_DecodeBlock writes 3 bytes
        // for every 4 characters, and truncate then keeps 12.
        QByteArray nonce(12 + 3, Qt::Uninitialized);
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(nonce.data()), bytesOf(p.blob.nonceB64),
                        static_cast<int>(p.blob.nonceB64.size()));
        nonce.truncate(12);
        // EVP_DecodeBlock writes padding characters as zero bytes and counts them. Text ending in
        // "==" matches both endsWith tests, which gives a padding of 2, and a single "=" gives 1.
        QByteArray sealed(text.size() / 4 * 3, Qt::Uninitialized);
        const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                                            bytesOf(text), static_cast<int>(text.size()));
        const int padding = int(text.endsWith("==")) + int(text.endsWith('='));
        QByteArray opened = evpOpen(p.key, nonce, bytesOf(sealed), decoded - padding);
        if (decoded < 0 || opened.isEmpty())
            state.SkipWithError("EVP decode or decrypt failed");
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * payloadSize);
}

// Times are shown in milliseconds. The ratios divide two medians in the same unit, so they have no
// unit.
BENCHMARK(cryptoBoxDecrypt)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(evpDecryptRawBytes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(evpBase64AndDecrypt)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);

// Console output as usual, plus the median time of each benchmark for the ratios.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    // The console output is unchanged. Medians are stored by function name, and a later median
    // under the same name replaces an earlier one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void printRatios() const
    {
        // Prints nothing without cryptoBoxDecrypt's median, for example when a filter excluded it.
        // A reference that is missing or zero is skipped, which avoids dividing by zero. For
        // example, 40 ms against 25 ms prints 1.60.
        const auto ours = m_medians.find("cryptoBoxDecrypt");
        if (ours == m_medians.end())
            return;
        for (const char* reference : {"evpDecryptRawBytes", "evpBase64AndDecrypt"}) {
            const auto other = m_medians.find(reference);
            if (other != m_medians.end() && other->second > 0)
                std::printf("ratio cryptoBoxDecrypt / %s (median real time): %.2f\n", reference,
                            ours->second / other->second);
        }
    }

private:
    std::map<std::string, double> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Initialize removes the benchmark flags from argv. Any argument left over ends the program
    // with exit code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow RunSpecifiedBenchmarks, because the medians exist only once every run has been
    // reported.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
