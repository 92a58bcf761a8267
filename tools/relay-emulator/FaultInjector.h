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
    // Writes (PUT, PATCH, POST, DELETE) answered 307 to the same place on a connection that
    // stays open, as a service that moves its data answers.
    void redirectWrites(int count);
    void failSignUp(int status, int count);
    // Database requests answered 401 whatever their token, as denying rules answer.
    void denyAccess(int count);

    // Consume one use of a fault, if armed.
    std::optional<int> takeStreamRefusal();
    bool takeStreamRedirect();
    bool takeWriteRedirect();
    bool takeAccessDenial();
    std::optional<int> takeSignUpFailure();

private:
    struct StatusFault
    {
        int status = 0;
        int remaining = 0;
    };
    static std::optional<int> take(StatusFault& fault);
    static bool takeOne(int& remaining);

    StatusFault m_streamRefusal;
    StatusFault m_signUpFailure;
    int m_streamRedirects = 0;
    int m_writeRedirects = 0;
    int m_accessDenials = 0;
};

} // namespace vellumtide::emulator
