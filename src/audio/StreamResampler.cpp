/*
 * Averages each block's channels into m_mono, then either copies it out (equal rates, no soxr
 * handle) or passes it through a single one-channel soxr handle that keeps its filter state
 * between calls. Invalid rates or channel counts leave m_valid false, and process() then appends
 * nothing. flush() drains the filter by giving soxr no more input.
 */
#include "audio/StreamResampler.h"

#include <soxr.h>

StreamResampler::StreamResampler(int inputRate, int channels, int outputRate)
    : m_inputRate(inputRate), m_channels(channels), m_outputRate(outputRate)
{
    if (inputRate <= 0 || channels <= 0 || outputRate <= 0)
        return;
    // Equal rates need no filter: valid without a soxr handle, and process() copies the averaged
    // samples.
    if (inputRate == outputRate) {
        m_valid = true;
        return;
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel, because the channels are averaged before resampling.
    m_soxr = soxr_create(double(inputRate), double(outputRate), 1, &error, &io, &quality, nullptr);
    m_valid = m_soxr && !error;
}

StreamResampler::~StreamResampler()
{
    if (m_soxr)
        soxr_delete(m_soxr);
}

void StreamResampler::process(const float* interleaved, int frames, std::vector<float>& out)
{
    if (!m_valid || frames <= 0)
        return;
    m_mono.resize(std::size_t(frames));
    if (m_channels == 1) {
        std::copy(interleaved, interleaved + frames, m_mono.begin());
    } else {
        for (int f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < m_channels; ++c)
                sum += interleaved[std::size_t(f) * std::size_t(m_channels) + std::size_t(c)];
            // E.g. a stereo frame of 0.2 and 0.6 becomes 0.4.
            m_mono[std::size_t(f)] = sum / float(m_channels);
        }
    }
    if (!m_soxr) {
        out.insert(out.end(), m_mono.begin(), m_mono.end());
        return;
    }
    // Room for this block's share plus headroom for what the filter releases from before; the
    // loop only goes round again in the rare case that the filter had more to give.
    const std::size_t share = std::size_t(double(m_outputRate) / double(m_inputRate) * frames) + 64;
    std::size_t offset = 0;
    std::size_t length = out.size();
    // Each round grows `out` by `share` beyond what has been produced; the unused part is trimmed
    // at the end. At most 16 rounds.
    for (int round = 0; round < 16; ++round) {
        out.resize(length + share);
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const soxr_error_t error = soxr_process(m_soxr, m_mono.data() + offset, std::size_t(frames) - offset, &consumed,
                                                out.data() + length, share, &produced);
        if (error)
            break;
        offset += consumed;
        length += produced;
        // Done when all input is consumed and the room was not filled, or when a round moved
        // nothing.
        if ((offset >= std::size_t(frames) && produced < share) || (consumed == 0 && produced == 0))
            break;
    }
    out.resize(length);
}

void StreamResampler::flush(std::vector<float>& out)
{
    if (!m_soxr)
        return;
    float block[512];
    for (int round = 0; round < 64; ++round) {
        std::size_t produced = 0;
        // A null input of length 0 tells soxr the input has ended; stops on error, on an empty
        // round, or after 64 × 512 samples.
        if (soxr_process(m_soxr, nullptr, 0, nullptr, block, std::size(block), &produced) || produced == 0)
            break;
        out.insert(out.end(), block, block + produced);
    }
}
