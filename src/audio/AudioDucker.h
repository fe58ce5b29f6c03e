#pragma once

// Lowers the default output's volume while the user dictates, so that music or video does not
// drown the voice, and puts it back afterwards. The state is process-wide: a second duck before
// a restore changes nothing, and restore returns the volume from before the first duck.
// Main thread only; failures of the sound server make an operation do nothing.
namespace AudioDucker {

// What the dictation controller passes.
inline constexpr float kDictationFactor = 0.25f;

// Sets the output volume to `factor` × its current volume. Does nothing while a ducking is in
// effect, or when the volume cannot be read or is already 0.01 or lower.
void duck(float factor);
// Puts the saved volume back; does nothing when nothing is ducked.
void restore();
bool isDucking();

}  // namespace AudioDucker
