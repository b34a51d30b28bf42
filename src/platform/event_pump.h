#pragma once
// The live wait: the caller is held while window events keep being handled.
#include <functional>

namespace kestrow::platform {

class EventPump {
public:
    virtual ~EventPump() = default;
    // Returns no earlier than ms milliseconds after the call; dispatches window
    // events meanwhile. Nested calls from handlers each keep their own timer.
    virtual void wait(int ms) = 0;
    // Dispatches the events that are pending now and returns.
    virtual void processEvents() = 0;
};

// Runs work on a thread of its own and waits for it live: pump->wait(ms)
// (a plain sleep without a pump) until it ends, then meanwhile (when given)
// after each wait, on the calling thread. An exception work throws is
// thrown again here, once the thread has ended.
void runWaitingLive(EventPump* pump, int ms, const std::function<void()>& work,
                    const std::function<void()>& meanwhile = {});

}  // namespace kestrow::platform
