#pragma once
// JPEG pictures, decoded with libjpeg; a damaged file never ends the program.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace telvara {

struct JpegResult {
    QImage image;     // null when nothing could be decoded
    QString error;    // why, when the image is null
    int warnings = 0; // e.g. a file cut inside the image data decodes with grey filler and warnings
};

JpegResult DecodeJpeg(const QByteArray& bytes);
JpegResult LoadJpeg(const QString& path);

} // namespace telvara
