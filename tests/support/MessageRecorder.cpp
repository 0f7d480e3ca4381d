#include <support/MessageRecorder.h>

MessageRecorder::MessageRecorder()
{
    m_previous = platform::setMessageHook([state = m_state](QWidget*, const QString& title, const QString& text) {
        state->titles.append(title);
        state->texts.append(text);
    });
}

MessageRecorder::~MessageRecorder()
{
    platform::setMessageHook(std::move(m_previous));
}

QuestionRecorder::QuestionRecorder()
{
    m_previous = platform::setQuestionHook([state = m_state](QWidget*, const QString& title, const QString& text) {
        state->titles.append(title);
        state->texts.append(text);
        if (const std::function<void()> action = state->whileOpen)
            action();
        return state->answer;
    });
}

QuestionRecorder::~QuestionRecorder()
{
    platform::setQuestionHook(std::move(m_previous));
}
