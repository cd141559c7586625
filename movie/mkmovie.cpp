// Makes the test movie: "frames FILE" writes the raw 4:2:0 pictures of the numbered test frames
// (for the ffmpeg tool to encode), "psmf STREAM.264 FILE" wraps an H.264 stream with silent
// stereo ATRAC3plus audio into a PSMF file.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/tests/movie_pattern.h"
#include "movie/ps_demuxer.h"
#include "movie/psmf_writer.h"

namespace {

using psp::hle::Bytes;

bool write_file(const char* path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes test_frames() {
    Bytes out;
    for (int frame = 0; frame < kMovieFrames; ++frame) {
        for (int y = 0; y < kMovieHeight; ++y) {
            for (int x = 0; x < kMovieWidth; ++x) out.push_back(movie_luma(frame, x, y));
        }
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < kMovieHeight; y += 2) {
                for (int x = 0; x < kMovieWidth; x += 2) out.push_back(movie_chroma(plane, x, y));
            }
        }
    }
    return out;
}

// Enough audio frames to last as long as the pictures.
Bytes test_psmf(const Bytes& stream) {
    psp::hle::MovieContent movie;
    movie.video = psp::hle::split_access_units(stream);
    const int64_t duration = psp::hle::kVideoPtsStep * static_cast<int64_t>(movie.video.size());
    for (int64_t t = 0; t < duration; t += psp::hle::kTestAudioPtsStep) {
        movie.audio.push_back(psp::hle::silent_atrac_unit(2));
    }
    return psp::hle::write_psmf(movie);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "frames") == 0) {
        return write_file(argv[2], test_frames()) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "psmf") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        const Bytes stream((std::istreambuf_iterator<char>(in)), {});
        if (stream.empty()) {
            std::fprintf(stderr, "tessara-mkmovie: cannot read %s\n", argv[2]);
            return 1;
        }
        return write_file(argv[3], test_psmf(stream)) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: tessara-mkmovie frames FILE | psmf STREAM.264 FILE\n");
    return 2;
}
