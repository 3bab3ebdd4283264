// Checks an installed library (library_check.hpp): prints each problem and ends with 1, or
// prints nothing and ends with 0.
//   vt_library_check FOLDER
#include <cstdio>
#include <exception>

#include "tests/journey/library_check.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt_library_check FOLDER\n");
        return 2;
    }
    try {
        auto problems = vantoria_journey::library_problems(argv[1]);
        for (const auto& problem : problems)
            std::printf("%s\n", problem.c_str());
        return problems.empty() ? 0 : 1;
    } catch (const std::exception& failure) {
        std::printf("%s\n", failure.what());
        return 1;
    }
}
