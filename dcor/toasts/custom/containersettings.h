#pragma once

namespace dcor::toasts::custom {

// Durations (ms) and the shadow band (96-DPI pixels) that every card's container gets a copy of.
struct ContainerSettings {
    int shadowMargin = 6;
    int displayDuration = 3000;
    int fadeOutDuration = 1000;
    int fadeInDuration = 500;
    int slideDuration = 500;
    int moveDuration = 500;
};

} // namespace dcor::toasts::custom
