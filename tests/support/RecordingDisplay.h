#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "watch/PollCycle.h"

namespace testsupport {

// Records what a poll cycle does to the window, holding the bar between 0 and its maximum
// as the window's bar does.
class TRecordingDisplay : public watch::QuestionDisplay {
public:
    std::string identifier;
    std::string text;
    int maximum = 100;
    int position = 0;
    std::vector<int> positions; // every position written, in order
    std::vector<std::string> calls; // every other write, in order

    // Forgets the writes of earlier cycles, keeping the state they left.
    void ClearRecord()
    {
        positions.clear();
        calls.clear();
    }

    std::string ReadIdentifier() const override { return identifier; }
    void WriteIdentifier(std::string_view value) override
    {
        identifier = value;
        calls.push_back("identifier");
    }
    void WriteQuestionText(std::string_view value) override
    {
        text = value;
        calls.push_back("text");
    }
    void SetTextAreaSize(int height, int width) override
    {
        calls.push_back("size " + std::to_string(height) + "x" + std::to_string(width));
    }
    void SetProgressMaximum(int value) override
    {
        maximum = value;
        calls.push_back("maximum " + std::to_string(value));
    }
    int ReadProgressPosition() const override { return position; }
    void WriteProgressPosition(int value) override
    {
        position = std::clamp(value, 0, maximum);
        positions.push_back(position);
    }
};

} // namespace testsupport
