#pragma once
// The live wait: the caller is held while window events keep being handled.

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

}  // namespace kestrow::platform
