#include "audio/AudioFileWriter.h"

#include "audio/AudioFileError.h"

#include <QByteArray>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr quint32 kSampleRate = 16000;
constexpr quint16 kChannels = 1;
constexpr quint16 kBitsPerSample = 16;
constexpr quint16 kBlockAlign = kChannels * kBitsPerSample / 8;
constexpr quint32 kHeaderAfterSize = 36;  // "WAVE" + fmt chunk (24) + data chunk header (8)

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

qint16 toPcm16(float sample)
{
    if (!std::isfinite(sample))
        return 0;
    const float clipped = std::clamp(sample, -1.0f, 1.0f);
    return qint16(std::lround(clipped * 32767.0f));
}

}  // namespace

void AudioFileWriter::writeWAV(const std::vector<float>& samples, const QString& path)
{
    // The RIFF sizes are 32-bit: the data must leave room for the header.
    const quint64 dataBytes = quint64(samples.size()) * kBlockAlign;
    if (dataBytes > std::numeric_limits<quint32>::max() - kHeaderAfterSize)
        throw AudioFileError(QStringLiteral("The recording is too long to be saved as %1.").arg(path));

    QByteArray out;
    out.reserve(int(kHeaderAfterSize + 8 + dataBytes));
    out.append("RIFF", 4);
    put32(out, quint32(kHeaderAfterSize + dataBytes));
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    put32(out, 16);
    put16(out, 1);  // linear PCM
    put16(out, kChannels);
    put32(out, kSampleRate);
    put32(out, kSampleRate * kBlockAlign);
    put16(out, kBlockAlign);
    put16(out, kBitsPerSample);
    out.append("data", 4);
    put32(out, quint32(dataBytes));
    for (float sample : samples)
        put16(out, quint16(toPcm16(sample)));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AudioFileError(QStringLiteral("Could not save the recording %1: %2").arg(path, file.errorString()));
    if (file.write(out) != out.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AudioFileError(QStringLiteral("Could not save the recording %1: %2").arg(path, reason));
    }
}
