// Reads one pass of the probes' text on standard input and prints it as
// the kernel test compares it (tests/kernel/probe_text.h).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/kernel/probe_text.h"

int main() {
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::string error;
    const std::optional<std::string> normalised = hvkerneltest::normaliseProbeText(text, error);
    if (!normalised) {
        std::fprintf(stderr, "kernel_normalise: %s\n", error.c_str());
        return 1;
    }
    std::fwrite(normalised->data(), 1, normalised->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
