// Any picture file, JPEG included (readpicture.h).
#include "readpicture.h"

#include "jpegfile.h"
#include "picturefile.h"

Picture readPicture(std::FILE* f, const std::string& name, bool txtName, std::uint64_t pixelLimit, int threads,
                    bool keepColour) {
    return readPictureWith(f, name, txtName, pixelLimit, threads, keepColour, readJpegPicture);
}

Picture readPictureFile(const std::string& path, int threads, bool keepColour) {
    return readPictureFileWith(path, threads, keepColour, readJpegPicture);
}

Picture readPictureBytes(const std::string& bytes, const std::string& name, std::uint64_t pixelLimit, int threads,
                         bool keepColour) {
    return readPictureBytesWith(bytes, name, pixelLimit, threads, keepColour, readJpegPicture);
}
