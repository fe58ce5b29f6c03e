#pragma once

#include <QString>

#include <vector>

// Reads an audio file back into the system's sample format: 16 kHz mono 32-bit float. Any format
// libsndfile decodes is accepted (WAV, FLAC, Ogg Vorbis/Opus, AIFF, MP3 …); channels are averaged
// and the rate is converted with a high-quality resampler.
//
// Blocking: run it off the main thread for long files.
namespace AudioFileLoader {

// The file's audio as 16 kHz mono samples. Throws AudioFileError when the file is missing, is not
// audio, or cannot be decoded.
std::vector<float> load(const QString& path);

}  // namespace AudioFileLoader
