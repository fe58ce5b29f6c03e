#!/usr/bin/env python3
"""Writes the log-mel spectrogram of a 16 kHz WAVE file as float32 (bands x frames) computed
with numpy alone, following Whisper's definition, for checking the runtime's own.

usage: mel_reference.py WAV MEL_FILTERS.npz BANDS FRAMES OUT
"""
import sys
import wave

import numpy as np

wav_path, filters_path, bands, frames, out_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
with wave.open(wav_path, "rb") as w:
    assert w.getframerate() == 16000 and w.getsampwidth() == 2
    audio = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    audio = audio.reshape(-1, w.getnchannels()).mean(axis=1) / 32768.0
audio = audio.astype(np.float32).astype(np.float64)

n_fft, hop = 400, 160
audio = np.pad(audio, (0, 30 * 16000))
padded = np.pad(audio, (n_fft // 2, n_fft // 2), mode="reflect")
count = 1 + (len(padded) - n_fft) // hop
window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
index = np.arange(n_fft)[None, :] + hop * np.arange(count)[:, None]
spectrum = np.fft.rfft(padded[index] * window, axis=1)
power = (np.abs(spectrum) ** 2)[:-1].T            # drop the last frame, as Whisper does
filters = np.load(filters_path)[f"mel_{bands}"].astype(np.float64)
mel = filters @ power
log_spec = np.log10(np.maximum(mel, 1e-10))
log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
log_spec = (log_spec + 4.0) / 4.0
np.ascontiguousarray(log_spec[:, :frames], dtype="<f4").tofile(out_path)
