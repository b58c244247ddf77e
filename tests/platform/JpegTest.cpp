#include "platform/Jpeg.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

#include <jpeglib.h>

using namespace telvara;

// Failure messages show texts as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

const QString kIntro = QStringLiteral(TELVARA_ASSETS "/intro.jpg");

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    return file.readAll();
}

QByteArray Intro() {
    static const QByteArray bytes = ReadFile(kIntro);
    return bytes;
}

// Where the first segment with this marker starts (its 0xFF), walking the segments that come before the
// picture data; -1 when there is none.
qsizetype FindSegment(const QByteArray& jpeg, uchar marker) {
    qsizetype at = 2; // after the start-of-image marker
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar here = uchar(jpeg[at + 1]);
        if (here == marker) return at;
        if (here == 0xDA) break; // the picture data follows
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    }
    return -1;
}

// A picture (the intro picture unless told) with another size written into its frame header; its data stays
// that of the picture.
QByteArray WithSize(int width, int height, QByteArray bytes = Intro()) {
    qsizetype frame = FindSegment(bytes, 0xC0);      // baseline
    if (frame < 0) frame = FindSegment(bytes, 0xC2); // progressive
    EXPECT_GT(frame, 0) << "no frame header";
    bytes[frame + 5] = char(height >> 8), bytes[frame + 6] = char(height);
    bytes[frame + 7] = char(width >> 8), bytes[frame + 8] = char(width);
    return bytes;
}

// A small picture of one colour written by libjpeg. `pixel` holds one value per component of `input`; it is
// stored as `stored`, with or without the marker Adobe's programs write.
QByteArray Encode(int size, J_COLOR_SPACE input, const std::vector<JSAMPLE>& pixel, J_COLOR_SPACE stored,
                  bool adobeMarker, bool progressive = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(size);
    info.image_height = JDIMENSION(size);
    info.input_components = int(pixel.size());
    info.in_color_space = input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    info.write_Adobe_marker = adobeMarker;
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row;
    for (int x = 0; x < size; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// The largest difference of any colour channel of any pixel.
int MaxDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size()) return 256;
    int most = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            most = std::max(most, std::abs(x.scanLine(row)[i] - y.scanLine(row)[i]));
    return most;
}

void ExpectColour(const QImage& image, int x, int y, QRgb expected, int tolerance, const char* what) {
    const QRgb got = image.pixel(x, y);
    EXPECT_NEAR(qRed(got), qRed(expected), tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(qGreen(got), qGreen(expected), tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(qBlue(got), qBlue(expected), tolerance) << what << " at " << x << "," << y;
}

} // namespace

TEST(Jpeg, DecodesTheIntroPicture) {
    const JpegResult result = LoadJpeg(kIntro);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_EQ(result.image.size(), QSize(377, 229));
    EXPECT_EQ(result.warnings, 0);
    // The cream page of the address book, and the dark blue in the bottom right corner.
    ExpectColour(result.image, 60, 175, qRgb(0xf6, 0xef, 0xe1), 8, "page");
    ExpectColour(result.image, 370, 222, qRgb(0x0e, 0x2c, 0x42), 8, "background");
    // Qt's own JPEG reader, where it is installed, sees the same picture.
    const QImage qt = QImage::fromData(Intro(), "JPEG");
    if (!qt.isNull()) {
        EXPECT_LE(MaxDifference(result.image, qt), 2);
    }
}

TEST(Jpeg, ConvertsEveryColourSpaceToRgb) {
    // A mix of inks: 20% cyan, 40% magenta, no yellow, 10% black; Adobe's programs store the inks inverted.
    const std::vector<JSAMPLE> inks = {51, 102, 0, 26}, adobeInks = {204, 153, 255, 229};
    const QRgb inkColour = qRgb(183, 137, 229);
    const struct {
        const char* name;
        J_COLOR_SPACE input, stored;
        bool adobe;
        std::vector<JSAMPLE> pixel;
        QRgb expected;
    } cases[] = {
        {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, {100}, qRgb(100, 100, 100)},
        {"YCbCr", JCS_RGB, JCS_YCbCr, false, {200, 30, 60}, qRgb(200, 30, 60)},
        {"RGB", JCS_RGB, JCS_RGB, true, {10, 220, 130}, qRgb(10, 220, 130)},
        {"Adobe CMYK", JCS_CMYK, JCS_CMYK, true, adobeInks, inkColour},
        {"Adobe YCCK", JCS_CMYK, JCS_YCCK, true, adobeInks, inkColour},
        {"CMYK without Adobe's marker", JCS_CMYK, JCS_CMYK, false, inks, inkColour},
    };
    for (const auto& c : cases) {
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (progressive ? ", progressive" : ""));
            const JpegResult result = DecodeJpeg(Encode(24, c.input, c.pixel, c.stored, c.adobe, progressive));
            ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
            EXPECT_EQ(result.warnings, 0);
            ASSERT_EQ(result.image.size(), QSize(24, 24));
            for (QPoint p : {QPoint(0, 0), QPoint(13, 7), QPoint(23, 23)})
                ExpectColour(result.image, p.x(), p.y(), c.expected, 3, c.name);
        }
    }
}

TEST(Jpeg, AFileCutShortDecodesWithGreyAndWarnings) {
    const QByteArray whole = Intro();
    const JpegResult full = DecodeJpeg(whole);
    const qsizetype data = FindSegment(whole, 0xDA);
    ASSERT_GT(data, 0);

    // Cut halfway through the picture data: the top is there, the rest is libjpeg's grey.
    const JpegResult half = DecodeJpeg(whole.left(data + (whole.size() - data) / 2));
    EXPECT_TRUE(half.error.isEmpty()) << half.error.toStdString();
    EXPECT_GT(half.warnings, 0);
    ASSERT_EQ(half.image.size(), QSize(377, 229));
    EXPECT_EQ(MaxDifference(half.image.copy(0, 0, 377, 16), full.image.copy(0, 0, 377, 16)), 0);
    ExpectColour(half.image, 376, 228, qRgb(128, 128, 128), 2, "filler");

    // Only the end-of-image marker missing: the whole picture, with a warning.
    const JpegResult noEnd = DecodeJpeg(whole.left(whole.size() - 2));
    EXPECT_TRUE(noEnd.error.isEmpty()) << noEnd.error.toStdString();
    EXPECT_GT(noEnd.warnings, 0);
    EXPECT_EQ(MaxDifference(noEnd.image, full.image), 0);
}

TEST(Jpeg, BadBytesGiveTheLibrarysReasonAndNoPicture) {
    std::mt19937 random(7);
    QByteArray noise(4096, '\0');
    for (char& c : noise) c = char(random());
    const QByteArray intro = Intro();
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason; // a part of libjpeg's message
    } cases[] = {
        {"empty", QByteArray(), ""},
        {"text", "Telvara contacts", "Not a JPEG file"},
        {"noise", noise, "Not a JPEG file"},
        {"start-of-image marker, then noise", "\xFF\xD8" + noise, ""},
        {"start-of-image marker alone", "\xFF\xD8", ""},
        {"the headers cut before the picture data", intro.left(FindSegment(intro, 0xDA)), ""},
        {"a header cut in the middle", intro.left(FindSegment(intro, 0xC4) + 9), ""},
        {"larger than libjpeg allows", WithSize(65535, 65535), "Maximum supported image dimension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegResult result = DecodeJpeg(c.bytes);
        EXPECT_TRUE(result.image.isNull());
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(result.error.contains(QLatin1String(c.reason))) << result.error.toStdString();
    }
}

TEST(Jpeg, RefusesPicturesTooLargeToHold) {
    const struct {
        int width, height;
    } refused[] = {
        {60000, 60000}, {16385, 16}, {16, 16385}, {16384, 16384}, {12000, 8000},
    };
    for (const auto& size : refused) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const JpegResult result = DecodeJpeg(WithSize(size.width, size.height));
        EXPECT_TRUE(result.image.isNull());
        EXPECT_EQ(result.error,
                  QStringLiteral("The picture is too large (%1 × %2 pixels)").arg(size.width).arg(size.height));
    }
    // Small enough to hold, but a progressive file keeps all four colours of every pixel while it decodes, and
    // that is more than libjpeg is allowed.
    const QByteArray cmyk = Encode(16, JCS_CMYK, {1, 2, 3, 4}, JCS_CMYK, true, true);
    const JpegResult inks = DecodeJpeg(WithSize(9000, 9000, cmyk));
    EXPECT_TRUE(inks.image.isNull());
    EXPECT_EQ(inks.error, QStringLiteral("Not enough memory for the picture (9000 × 9000 pixels)"));

    // As wide as allowed: the picture data runs out early and the rest is filler.
    const JpegResult widest = DecodeJpeg(WithSize(16384, 8));
    EXPECT_TRUE(widest.error.isEmpty()) << widest.error.toStdString();
    EXPECT_EQ(widest.image.size(), QSize(16384, 8));
}

TEST(Jpeg, RefusesAFileOfEndlessScans) {
    // A progressive picture whose last scan is repeated: each repeat only draws a warning, but a thousand of
    // them are refused.
    const QByteArray picture = Encode(16, JCS_RGB, {90, 160, 30}, JCS_YCbCr, false, true);
    const qsizetype lastScan = picture.lastIndexOf("\xFF\xDA");
    const QByteArray scan = picture.mid(lastScan, picture.size() - 2 - lastScan);
    const auto repeated = [&](int times) { return picture.left(lastScan) + scan.repeated(times) + "\xFF\xD9"; };

    const JpegResult some = DecodeJpeg(repeated(20));
    EXPECT_TRUE(some.error.isEmpty()) << some.error.toStdString();
    EXPECT_EQ(some.image.size(), QSize(16, 16));

    const JpegResult endless = DecodeJpeg(repeated(1100));
    EXPECT_TRUE(endless.image.isNull());
    EXPECT_EQ(endless.error, QStringLiteral("The picture has more than 1000 scans"));
}

TEST(Jpeg, LoadNamesTheFileItCannotUse) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    const QString text = dir.filePath(QStringLiteral("notes.jpg"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();

    for (const QString& path : {missing, dir.path(), text}) {
        SCOPED_TRACE(path.toStdString());
        const JpegResult result = LoadJpeg(path);
        EXPECT_TRUE(result.image.isNull());
        EXPECT_TRUE(result.error.contains(path)) << result.error.toStdString();
    }
    EXPECT_TRUE(LoadJpeg(text).error.contains(QLatin1String("Not a JPEG file"))) << LoadJpeg(text).error.toStdString();
}
