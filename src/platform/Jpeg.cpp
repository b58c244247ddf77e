#include "platform/Jpeg.h"

#include <QFile>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>

#include <jpeglib.h>

#include <jerror.h>

namespace telvara {

namespace {

// Pictures larger than this are refused before anything is allocated for them, so that a few hostile bytes
// cannot make the program take gigabytes.
constexpr JDIMENSION kMaxSide = 16384;
constexpr qint64 kMaxImageBytes = qint64(256) * 1024 * 1024;
// What libjpeg may use for its own work on top of the picture (a progressive file keeps all its coefficients).
constexpr long kMaxLibraryMemory = 512L * 1024 * 1024;
// An honest progressive file has about ten scans; thousands only cost time.
constexpr int kMaxScans = 1000;
// Larger files are refused unread.
constexpr qint64 kMaxFileBytes = qint64(256) * 1024 * 1024;

// libjpeg's error manager, extended so that a fatal error comes back to the decoder instead of ending the program.
struct ErrorManager {
    jpeg_error_mgr base; // first, so that libjpeg's pointer to it points to the whole
    std::jmp_buf jump;
    int warnings = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

ErrorManager& Errors(j_common_ptr info) {
    return *reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void OnError(j_common_ptr info) {
    ErrorManager& errors = Errors(info);
    errors.base.format_message(info, errors.message);
    std::longjmp(errors.jump, 1);
}

// Warnings (level -1) are counted, e.g. one for data that ends early; trace messages are ignored.
void OnMessage(j_common_ptr info, int level) {
    if (level < 0) ++Errors(info).warnings;
}

void OnProgress(j_common_ptr info) {
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number <= kMaxScans) return;
    ErrorManager& errors = Errors(info);
    std::snprintf(errors.message, sizeof errors.message, "The picture has more than %d scans", kMaxScans);
    std::longjmp(errors.jump, 1);
}

// Converts a row of CMYK from libjpeg to RGB. Files written by Adobe's programs store the inks inverted
// (0 is full ink); other CMYK files store them plainly.
void CmykToRgb(const JSAMPLE* in, uchar* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        out[0] = uchar((c * k + 127) / 255);
        out[1] = uchar((m * k + 127) / 255);
        out[2] = uchar((y * k + 127) / 255);
    }
}

// The part of decoding that libjpeg may leave through OnError's jump. All it touches lives in the caller, so the
// jump skips no destructor and leaves nothing half-changed that is still read. Answers false after a jump, with
// the reason in errors.message, or with `error` set when the picture is refused.
bool Decode(jpeg_decompress_struct& info, ErrorManager& errors, jpeg_progress_mgr& progress, const QByteArray& bytes,
            QImage& image, QString& error) {
    if (setjmp(errors.jump)) return false;

    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxLibraryMemory;
    info.progress = &progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);

    const JDIMENSION width = info.image_width, height = info.image_height;
    const qint64 imageBytes = ((qint64(width) * 3 + 3) / 4 * 4) * height; // rows are padded to 32 bits
    if (width > kMaxSide || height > kMaxSide || imageBytes > kMaxImageBytes) {
        error = QStringLiteral("The picture is too large (%1 × %2 pixels)").arg(width).arg(height);
        return false;
    }

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB; // libjpeg turns grey, YCbCr and YCCK into these
    jpeg_start_decompress(&info);

    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    if (image.isNull()) {
        error = QStringLiteral("Not enough memory for the picture (%1 × %2 pixels)").arg(width).arg(height);
        return false;
    }
    // A row for libjpeg's CMYK; libjpeg frees it with everything else.
    JSAMPARRAY cmykRow =
        cmyk ? info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 4, 1)
             : nullptr;
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW row = cmyk ? cmykRow[0] : image.scanLine(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break; // cannot happen with data in memory
        if (cmyk) CmykToRgb(cmykRow[0], image.scanLine(y), info.output_width, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

JpegResult DecodeJpeg(const QByteArray& bytes) {
    JpegResult result;
    jpeg_decompress_struct info{};
    ErrorManager errors;
    jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = OnProgress;
    info.err = &errors.base;

    QString refused;
    if (!Decode(info, errors, progress, bytes, result.image, refused)) {
        result.image = QImage();
        // Going over kMaxLibraryMemory is reported as a lack of memory or of a backing store file.
        const int code = errors.base.msg_code;
        if (refused.isEmpty() && (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE))
            refused = QStringLiteral("Not enough memory for the picture (%1 × %2 pixels)")
                          .arg(info.image_width)
                          .arg(info.image_height);
        result.error = refused.isEmpty() ? QString::fromLocal8Bit(errors.message) : refused;
    }
    jpeg_destroy_decompress(&info); // safe after a failure at any point, even inside jpeg_create_decompress
    result.warnings = errors.warnings;
    return result;
}

JpegResult LoadJpeg(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QImage(), QStringLiteral("Cannot read the picture %1: %2").arg(path, file.errorString())};
    if (file.size() > kMaxFileBytes)
        return {QImage(), QStringLiteral("The picture %1 is too large (%2 bytes)").arg(path).arg(file.size())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {QImage(), QStringLiteral("Cannot read the picture %1: %2").arg(path, file.errorString())};
    JpegResult result = DecodeJpeg(bytes);
    if (!result.error.isEmpty()) result.error = QStringLiteral("%1: %2").arg(path, result.error);
    return result;
}

} // namespace telvara
