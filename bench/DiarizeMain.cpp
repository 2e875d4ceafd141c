// vesk-diarize FILE: decodes an audio or video file the way the local engine does, finds who
// spoke when, and prints the turns as RTTM lines, so that the diarizer can be scored on
// recordings that are not in the tests.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "Transcription/AudioFileProcessor.h"
#include "Transcription/CepstralDiarizer.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vesk-diarize FILE\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    try {
        const std::vector<float> samples = vesk::AudioFileProcessor::decode(file);
        vesk::CepstralDiarizer diarizer;
        diarizer.prepare();
        const std::string name = file.stem().string();
        for (const auto &segment : diarizer.process(samples, {}))
            std::printf("SPEAKER %s 1 %.3f %.3f <NA> <NA> %s <NA> <NA>\n", name.c_str(), segment.start,
                        segment.end - segment.start, segment.speakerId.c_str());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vesk-diarize: %s: %s\n", file.c_str(), error.what());
        return 1;
    }
    return 0;
}
