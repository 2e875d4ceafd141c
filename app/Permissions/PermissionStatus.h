#pragma once

namespace vesk {

enum class PermissionStatus { notDetermined, denied, granted };

/// The three grants the application needs.
enum class PermissionKind { microphone, screenRecording, accessibility };

} // namespace vesk
