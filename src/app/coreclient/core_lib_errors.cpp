/*
 * Renders exceptions as text: a Failure supplies its own form, while foreign ones fall back to
 * what().
 */
#include "core_lib_errors.h"

namespace tallybird {

const char *Failure::what() const noexcept
{
    // Cached in the object because the returned pointer must stay valid after this call.
    if (m_what.isEmpty())
        m_what = text().toUtf8();
    return m_what.constData();
}

QString failureText(const std::exception &e)
{
    if (const auto *f = dynamic_cast<const Failure *>(&e))
        return f->text();
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

QString plainFailureText(const std::exception &e)
{
    if (const auto *f = dynamic_cast<const Failure *>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}

QString failureText(std::exception_ptr e)
{
    // rethrow_exception needs a non-null pointer, so null becomes an empty string.
    if (!e)
        return QString();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return failureText(ex);
    } catch (...) {
        return QStringLiteral("Exception: unknown failure");
    }
}

} // namespace tallybird
