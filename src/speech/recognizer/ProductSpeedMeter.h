#pragma once

#include "base/Task.h"
#include "speech/ProductSpeed.h"

// Measures this computer's ProductSpeed with the speech runtime's own kernels, at the level this
// processor runs and with the recogniser's thread count: an encoder-shaped product (1500 rows) and
// a decoder-step-shaped one (one row against 24 million weight values, more than most caches
// hold) for each weight type the catalogue's files use. About a fifth of a second on a 2-core
// laptop with AVX2; the weights are made from one quantised random row repeated, so preparing
// them costs little more than the copies.
namespace ProductSpeedMeter {

// A clock in seconds. Benchmarks on a busy shared machine time with the process's CPU time, which
// other programs disturb far less than wall time; the application times with the wall clock.
using Stopwatch = double (*)();
double wallSeconds();

// Blocks for the measurement; call it off the main thread.
ProductSpeed measure(const ProcessorIdentity& processor, Stopwatch now = &wallSeconds);
// The measurement on a thread of the global pool; resumes on the main thread. A measurement that
// could not run (no memory for its weights) comes back without rates.
Task<ProductSpeed> measureInBackground(ProcessorIdentity processor);

}  // namespace ProductSpeedMeter
