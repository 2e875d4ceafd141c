#pragma once

class QQmlEngine;

namespace vesk {

/// Makes the engine load local files and resources only: every other request of its images,
/// components and rich texts fails at once, unsent, and is logged. The screens show no remote
/// content; should a web address in shown data ever reach a loader (an <img> in a title drawn
/// as rich text), nothing is fetched. Call before the engine loads anything.
void refuseRemoteLoads(QQmlEngine &engine);

} // namespace vesk
