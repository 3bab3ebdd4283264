// inventory of a 100,000-file tree, against find -type f over the same tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "desktop/src/kontakt/command.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// 10 folders of 10 subfolders of 1,000 small files each.
struct LibraryTree {
    vantoria_test::TempDir dir;
    LibraryTree() {
        for (int top = 0; top < 10; ++top) {
            std::string a = dir / ("Samples " + std::to_string(top));
            ::mkdir(a.c_str(), 0755);
            for (int sub = 0; sub < 10; ++sub) {
                std::string b = a + "/Group " + std::to_string(sub);
                ::mkdir(b.c_str(), 0755);
                for (int file = 0; file < 1000; ++file) {
                    std::string path = b + "/sample-" + std::to_string(file) + ".ncw";
                    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (fd < 0 || ::write(fd, "x", 1) != 1)
                        throw std::runtime_error("cannot build the tree");
                    ::close(fd);
                }
            }
        }
    }
};

LibraryTree& tree() {
    static LibraryTree made;
    return made;
}

void BM_Inventory(benchmark::State& state) {
    const std::string& root = tree().dir.path();
    for (auto _ : state) {
        vantoria_desktop::transfer::Inventory list;
        if (!vantoria_desktop::transfer::inventory(root, root, list, 0) || list.size() != 100'000)
            state.SkipWithError("the inventory should list 100,000 files");
        benchmark::DoNotOptimize(list.data());
    }
}

// `find` run by a shell with its output thrown away, so that only the walk is measured.
void run_find(benchmark::State& state, const char* script) {
    const std::string& root = tree().dir.path();
    for (auto _ : state) {
        if (!vantoria_desktop::kontakt::command("/bin/sh", {"-c", script, root}))
            state.SkipWithError("find failed");
    }
}

// Names only: find needs no status of the files (the folder listing tells their type).
void BM_FindTypeF(benchmark::State& state) {
    run_find(state, "exec /usr/bin/find \"$0\" -type f >/dev/null");
}

// Names and sizes, the same information the inventory gathers.
void BM_FindTypeFWithSizes(benchmark::State& state) {
    run_find(state, "exec /usr/bin/find \"$0\" -type f -printf '%s %P\\n' >/dev/null");
}

}  // namespace

BENCHMARK(BM_Inventory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FindTypeFWithSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
