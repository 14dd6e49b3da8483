// Runs a libFuzzer entry point without libFuzzer, for a few seconds under
// CTest: the seeds as they are, then random mutations of them (bytes flipped,
// inserted and dropped, slices repeated many times over, for nesting and
// width). A crash, a sanitizer report or an abort fails the test. Usage:
//   <program> <seconds> [seed folder]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> readSeeds(const char* folder) {
    std::vector<Bytes> seeds{Bytes{}};
    if (!folder || !std::filesystem::is_directory(folder))
        return seeds;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

void mutate(Bytes& data, std::mt19937_64& random) {
    const auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    const int steps = 1 + int(random() % 8);
    for (int i = 0; i < steps; ++i) {
        switch (random() % 6) {
        case 0: // flip a bit
            if (!data.empty())
                data[pick(data.size())] ^= uint8_t(1u << (random() % 8));
            break;
        case 1: // a random byte
            data.insert(data.begin() + std::ptrdiff_t(pick(data.size() + 1)), uint8_t(random()));
            break;
        case 2: // a byte of markup
        {
            static const char marks[] = "<>[]{}()|^*_`~=$#:-\"\\/\n\r\t \0\x7f\xff";
            data.insert(data.begin() + std::ptrdiff_t(pick(data.size() + 1)),
                        uint8_t(marks[pick(sizeof marks - 1)]));
            break;
        }
        case 3: // drop a slice
            if (!data.empty()) {
                const size_t at = pick(data.size());
                const size_t n = 1 + pick(std::min<size_t>(16, data.size() - at));
                data.erase(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
            }
            break;
        case 4: // repeat a short slice many times: deep nesting, wide rows
            if (!data.empty() && data.size() < (1u << 20)) {
                const size_t at = pick(data.size());
                const size_t n = 1 + pick(std::min<size_t>(4, data.size() - at));
                const Bytes slice(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
                const size_t times = 1 + pick(2000);
                Bytes repeated;
                repeated.reserve(slice.size() * times);
                for (size_t t = 0; t < times; ++t)
                    repeated.insert(repeated.end(), slice.begin(), slice.end());
                data.insert(data.begin() + std::ptrdiff_t(at), repeated.begin(), repeated.end());
            }
            break;
        default: // cut the end
            if (!data.empty())
                data.resize(pick(data.size()));
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::vector<Bytes> seeds = readSeeds(argc > 2 ? argv[2] : nullptr);
    std::mt19937_64 random(std::random_device{}());
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    for (const Bytes& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
    }
    while (std::chrono::steady_clock::now() < end) {
        Bytes input = seeds[size_t(random() % seeds.size())];
        mutate(input, random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
    }
    std::printf("%ld inputs from %zu seeds\n", runs, seeds.size());
    return 0;
}
