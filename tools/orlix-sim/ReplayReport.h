#pragma once
// The simulator's words about a replay: the line when it starts, its part of
// each status line, and the line when it is over.
#include <string>

#include "Recording.h"
#include "Replay.h"

namespace orlix::sim {

// "replaying robot.log: 5000 frames over 12.345 s at 1x, looped"
std::string replayStartText(const std::string& path, const RecordingSummary& summary, double speed,
                            bool loop);
// "replay 1234/5000 frames (24%), pass 2"
std::string replayProgressText(const RecordingSummary& summary, const Replay::Progress& progress);
// "replay of robot.log over: 5000 frames"
std::string replayEndText(const std::string& path, const RecordingSummary& summary);

}  // namespace orlix::sim
