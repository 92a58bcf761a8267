#pragma once

#include <optional>

namespace vellumtide::emulator {

// Faults that tests arm through the control endpoint. Each armed fault applies to the
// next `count` matching requests and is then used up; arming again replaces the count.
class FaultInjector final
{
public:
    void refuseStreams(int status, int count);
    void redirectStreams(int count);
    void failSignUp(int status, int count);

    // Consume one use of a fault, if armed.
    std::optional<int> takeStreamRefusal();
    bool takeStreamRedirect();
    std::optional<int> takeSignUpFailure();

private:
    struct StatusFault
    {
        int status = 0;
        int remaining = 0;
    };
    static std::optional<int> take(StatusFault& fault);

    StatusFault m_streamRefusal;
    StatusFault m_signUpFailure;
    int m_streamRedirects = 0;
};

} // namespace vellumtide::emulator
