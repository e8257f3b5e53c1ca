// Puts one of the benchmark pictures on the root window of $DISPLAY, so that benchmarks
// running the real programs cast a known screen. The X server must run with -noreset.
//   show_bench_picture NAME    (show_bench_picture --list prints the 1920x1080 names)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_pictures.h"
#include "root_picture.h"

int main(int argc, char** argv) {
    using namespace mirabeam::bench;
    const char* display = std::getenv("DISPLAY");
    if (argc != 2 || display == nullptr) {
        std::fprintf(stderr, "usage: show_bench_picture NAME | --list   (with DISPLAY set)\n");
        return 2;
    }
    for (const auto& bp : bench_pictures(false)) {
        if (std::strcmp(argv[1], "--list") == 0) {
            std::printf("%s\n", bp.name.c_str());
        } else if (bp.name == argv[1]) {
            if (show_on_root(display, bp.picture)) return 0;
            std::fprintf(stderr, "show_bench_picture: cannot reach %s\n", display);
            return 1;
        }
    }
    if (std::strcmp(argv[1], "--list") == 0) return 0;
    std::fprintf(stderr, "show_bench_picture: no picture named '%s'\n", argv[1]);
    return 2;
}
