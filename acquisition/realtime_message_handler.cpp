/*
 * Logs each event and stores reported rates through references, so a rate outlives the handler
 * that received it. Message texts arrive through handleServerMessageCallback and are only logged.
 */
#include "acquisition/realtime_message_handler.h"

void RealtimeMessageHandler::frameRate(float rate)
{
    m_log << "Got frame rate: " << static_cast<double>(rate) << '\n';
    m_frameRate = rate;
}

void RealtimeMessageHandler::timecodeRate(float rate)
{
    m_log << "Got timecode rate: " << static_cast<double>(rate) << '\n';
    m_timecodeRate = rate;
}

void RealtimeMessageHandler::unknownMessage(const VtStr& text)
{
    m_log << "Got unknown message: " << text.c_str() << '\n';
}

void handleServerMessageCallback(RealtimeMessageHandler& handler, const VtStr& text)
{
    handler.unknownMessage(text);
}
