#include "MessageRecorder.h"

MessageRecorder::MessageRecorder()
{
    // The hook shares the state, so that a box shown after the recorder is
    // gone still has somewhere to go.
    m_previous = platform::setMessageHook([state = m_state](QWidget*, const QString& title, const QString& text) {
        state->titles.append(title);
        state->texts.append(text);
    });
}

MessageRecorder::~MessageRecorder()
{
    platform::setMessageHook(std::move(m_previous));
}
