// Decodes PNG files with the libpng the demo writes them with and prints
// each one's size: "FILE WIDTH HEIGHT", or "FILE cannot be decoded: ..." and
// a nonzero exit status.
#include <png.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        std::vector<png_byte> pixels;
        bool decoded = png_image_begin_read_from_file(&image, argv[i]) != 0;
        if (decoded) {
            image.format = PNG_FORMAT_RGB;
            pixels.resize(PNG_IMAGE_SIZE(image));
            decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
        }
        if (decoded) {
            std::printf("%s %u %u\n", argv[i], image.width, image.height);
        } else {
            std::printf("%s cannot be decoded: %s\n", argv[i], image.message);
            png_image_free(&image);
            status = 1;
        }
    }
    return status;
}
