/*
 * Builds the errors of an import: each function pairs a `Kind` with a finished English message,
 * into which the given extension or cause goes unchanged.
 */
#include "Imports/ImportError.h"

namespace vesk {

// `ext` comes without its dot, which the text adds: "mkv" gives ".mkv" and, in the command,
// "in.mkv".
ImportError ImportError::knownUnsupported(const std::string &ext)
{
    return {Kind::knownUnsupported, "\u2018." + ext + "\u2019 is not supported. Convert it to .mp4 first (e.g. `ffmpeg -i in."
                                        + ext + " -c:a aac -c:v copy out.mp4`)."};
}

ImportError ImportError::unsupported(const std::string &ext)
{
    return {Kind::unsupported, "\u2018." + ext
                                   + "\u2019 is not a supported file type. Use .mp4 / .mov / .m4v for video or .m4a / "
                                     ".mp3 / .wav / .aac for audio."};
}

// The message adds the full stop, so `cause` should not end with one; the same holds for
// `writeMetaFailed`.
ImportError ImportError::copyFailed(const std::string &cause)
{
    return {Kind::copyFailed, "Couldn\u2019t copy file into Imports: " + cause + "."};
}

ImportError ImportError::writeMetaFailed(const std::string &cause)
{
    return {Kind::writeMetaFailed, "Couldn\u2019t write import metadata: " + cause + "."};
}

ImportError ImportError::sourceMissing()
{
    return {Kind::sourceMissing, "Source file is no longer available."};
}

ImportError ImportError::probeDurationFailed()
{
    return {Kind::probeDurationFailed,
            "Couldn\u2019t read media duration. The file may be corrupt or use an unsupported codec."};
}

} // namespace vesk
