/*
 * Sorts a reply by its leading tag byte: success returns with the cursor at the payload, and every
 * other outcome leaves as an exception.
 */
#include "core_lib_reader.h"

namespace tallybird::detail {

void throwMalformedReply(const wire::WireError &e)
{
    throw GenericException(QStringLiteral("Malformed reply from the core: ") +
                           QString::fromUtf8(e.what()));
}

static QString messagePayload(CoreLibReader &r)
{
    // decodeReply calls readSuccessTag outside its try block, so an unreadable message text must
    // be converted here or it would escape as a bare WireError.
    try {
        return QString::fromStdString(r.reader().readString());
    } catch (const wire::WireError &e) {
        throwMalformedReply(e);
    }
}

void readSuccessTag(CoreLibReader &r, ErrorDecoding errors)
{
    if (r.bytes().isEmpty())
        throw GenericException(QStringLiteral("Malformed reply from the core: empty message"));
    const int tag = r.reader().readU8();
    switch (tag) {
    case int(wire::ReplyTag::Success):
        return;
    case int(wire::ReplyTag::Error):
        if (errors == ErrorDecoding::coreLibError)
            throw CoreLibError(messagePayload(r));
        // The hex dump covers the whole message, tag included: bytes 01 02 appear as "01 02".
        throw GenericException(
            QStringLiteral("An error reply arrived for a call that has no error decoder: ") +
            QString::fromLatin1(r.bytes().toHex(' ')));
    case int(wire::ReplyTag::CloseStream):
        throw CoreLibCloseStream();
    case int(wire::ReplyTag::Panic):
        throw CoreLibPanic(messagePayload(r));
    default:
        throw GenericException(QStringLiteral("Unsupported message (action=%1)").arg(tag));
    }
}

} // namespace tallybird::detail
