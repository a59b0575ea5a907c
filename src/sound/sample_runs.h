#pragma once

// Whether streamSampleRuns may play the loop: a port that takes runs whole, a growing counter
// and a whole origin that positions can reach.
bool takesSampleRuns(float origin, float step);

// The sample loop from the first sample's counter on, by step while it has not passed last,
// many samples to a card access; the same bytes, order and trap as the loop one by one.
void streamSampleRuns(float origin, float last, float step);
