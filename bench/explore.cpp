/*
 * Sweeps scale and JPEG quality over three generated scenes and records the outcome. For each
 * scene it writes the source picture as a PPM under /tmp and prints the generation time and the
 * full-size JPEG's bytes, then writes a CSV row per size and quality with the byte count and PSNR.
 */
#include <chrono>
#include <cstdio>
#include <cmath>
#include <string>
#include "core/image_scale.h"
#include "core/jpeg_encoder.h"
#include "core/test_pictures.h"
#include "picture_quality.h"

using namespace mirabeam;
int main(int argc, char** argv) {
    int w = argc > 1 ? std::atoi(argv[1]) : 1920, h = argc > 2 ? std::atoi(argv[2]) : 1080;
    int qmax = argc > 3 ? std::atoi(argv[3]) : 80;
    for (auto scene : {testing::Scene::TextPage, testing::Scene::Photograph, testing::Scene::Mixed}) {
        auto t0 = std::chrono::steady_clock::now();
        auto pic = testing::make_picture(scene, w, h);
        auto t1 = std::chrono::steady_clock::now();
        std::string name(testing::scene_name(scene));
        FILE* f = std::fopen(("/tmp/ex_" + name + ".ppm").c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
        // PPM wants red, green, blue, while the pixels are stored blue first with a fourth byte
        // that is skipped.
        for (size_t i = 0; i < pic.pixels.size(); i += 4) { std::fputc(pic.pixels[i+2], f); std::fputc(pic.pixels[i+1], f); std::fputc(pic.pixels[i], f);}
        std::fclose(f);
        JpegEncoder enc; ImageScaler sc; bench::PictureQuality pq;
        auto full = enc.encode(pic.view(), 80);
        std::printf("%s gen %.0f ms q80 full %zu bytes\n", name.c_str(), std::chrono::duration<double, std::milli>(t1-t0).count(), full->size());
        if (argc > 4) continue;
        FILE* csv = std::fopen(("/tmp/ex_" + name + "_" + std::to_string(h) + ".csv").c_str(), "w");
        std::fprintf(csv, "scale,q,w,h,size,psnr\n");
        // Eight steps per halving: 16/16 down to 9/16, then the same steps halved, so 9/16 is
        // followed by 8/16 and the last scale is 9/128.
        for (int oct = 0; oct < 4; ++oct) for (int m = 16; m > 8; --m) {
            double s = m / 16.0 / (1 << oct);
            uint32_t sw = scaled_length(w, s), sh = scaled_length(h, s);
            auto v = sc.scale(pic.view(), sw, sh);
            for (int q = 30; q <= qmax; ++q) {
                auto j = enc.encode(v, q);
                // Larger JPEGs skip the decode, so a 0 in the psnr column means not measured.
                double p = j->size() <= 65499 ? pq.psnr(*j, pic.view()) : 0;
                std::fprintf(csv, "%f,%d,%u,%u,%zu,%.3f\n", s, q, sw, sh, j->size(), p);
            }
        }
        std::fclose(csv);
    }
}
