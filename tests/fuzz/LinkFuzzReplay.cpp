// The fuzz target run as an ordinary test: every corpus file, then cheap
// deterministic mutations of each, so builds without libFuzzer exercise the
// same entry point.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> corpus() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(QRVL_FUZZ_CORPUS)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out.push_back(s.str());
    }
    return out;
}

int run(const std::string& bytes) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(LinkFuzzReplay, EveryCorpusInputAndItsMutationsAreHandled) {
    std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 5u);
    // One generator with a fixed seed runs through all inputs, so the edits a file gets depend on
    // its place in the directory listing, whose order is unspecified.
    std::mt19937 gen(1234);
    for (const std::string& in : inputs) {
        EXPECT_EQ(run(in), 0);
        for (int m = 0; m < 200; ++m) {
            std::string x = in;
            int edits = 1 + static_cast<int>(gen() % 8);
            // One to eight edits. Erasing can empty the string early, and the loop then has to
            // stop, since gen() % x.size() would divide by zero.
            for (int e = 0; e < edits && !x.empty(); ++e) {
                std::size_t at = gen() % x.size();
                switch (gen() % 4) {
                case 0: x[at] = static_cast<char>(gen()); break;
                // The literal has ten characters, \n and \t counting as one each, which is what
                // the modulus must match.
                case 1: x.insert(at, 1, " \n\t-0.9e9X"[gen() % 10]); break;
                case 2: x.erase(at, 1 + gen() % 4); break;
                // substr() makes a copy first, so x can be inserted into itself: up to 39 bytes,
                // fewer near its end.
                default: x.insert(at, x.substr(gen() % x.size(), gen() % 40)); break;
                }
            }
            EXPECT_EQ(run(x), 0);
        }
    }
}

}  // namespace
