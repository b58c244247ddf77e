// fuzz-jpeg: the input is a JPEG file. Whatever the bytes, DecodeJpeg returns:
//  - either a picture and no error, or an error and no picture;
//  - a picture in RGB888 that is no larger than the decoder allows (16384 on a side, 256 MB);
//  - the same picture and the same warnings when it decodes the same bytes again.
// Only Jpeg.cpp is instrumented, not libjpeg: this checks our handling of what libjpeg does with the bytes.
#include "platform/Jpeg.h"

#include "FuzzCheck.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace telvara;
using fuzz::Expect;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const JpegResult result = DecodeJpeg(bytes);

    Expect(result.warnings >= 0, "a negative count of warnings");
    if (result.image.isNull()) {
        Expect(!result.error.isEmpty(), "no picture and no error");
        return 0;
    }
    Expect(result.error.isEmpty(), "a picture and an error");
    Expect(result.image.format() == QImage::Format_RGB888, "a picture that is not RGB888");
    Expect(result.image.width() <= 16384 && result.image.height() <= 16384, "a picture larger than 16384 on a side");
    Expect(result.image.sizeInBytes() <= qsizetype(256) * 1024 * 1024, "a picture larger than 256 MB");

    // Every byte of the picture comes from the file: a second decode gives the same one.
    if (result.image.sizeInBytes() <= 4 * 1024 * 1024) {
        const JpegResult again = DecodeJpeg(bytes);
        Expect(again.image == result.image, "the same bytes decode to another picture");
        Expect(again.warnings == result.warnings, "the same bytes give other warnings");
    }
    return 0;
}
