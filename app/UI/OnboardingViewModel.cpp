/*
 * Keeps the completion callback from construction and runs it synchronously on every getStarted()
 * call.
 */
#include "UI/OnboardingViewModel.h"

namespace vesk {

OnboardingViewModel::OnboardingViewModel(std::function<void()> onDone, QObject *parent)
    : QObject(parent)
    , onDone_(std::move(onDone))
{
}

void OnboardingViewModel::getStarted()
{
    onDone_();
}

} // namespace vesk
