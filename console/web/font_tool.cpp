// Converts a PSF console font into the page's font file: the 256 glyphs of code page 437, 16
// bytes each. Refuses a font that lacks any of them.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "console/web/psf_font.h"

// Exit status 2 means wrong arguments, 1 a font that cannot be used or a file that cannot be read
// or written, 0 success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONT.psf OUT.bin\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const dunvik::Result<dunvik::Cp437Font> read = dunvik::cp437FromPsf(file);
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", argv[1], read.reason().c_str());
        return 1;
    }
    const dunvik::Cp437Font& font = read.value();
    // This comes before the output is opened, so a refused font leaves an existing output file as
    // it was.
    if (!font.missing.empty()) {
        std::fprintf(stderr, "%s: lacks %zu of the 255 glyphs of code page 437, first code %d\n",
                     argv[1], font.missing.size(), font.missing.front());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(font.glyphs.data()),
              static_cast<std::streamsize>(font.glyphs.size()));
    // Flushing brings out write errors still hidden in the buffer. A failed open is caught here
    // too, since the stream is then already in a failed state.
    if (!out.flush()) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
