// Exception hierarchy of the run-time library. Every error the library raises derives from
// qz::rtl::Exception, which carries a QString message and the class name scripts see
// (`E.ClassName`). Later layers derive their own classes with QZ_DECLARE_EXCEPTION.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace qz::rtl {

class Exception : public std::exception {
public:
    explicit Exception(const QString& message);

    const QString& message() const { return message_; }
    void setMessage(const QString& message);
    // The class name as a script sees it, e.g. "EConvertError".
    virtual QString className() const { return QStringLiteral("Exception"); }
    // True for exceptions that end an operation without a message to the user (EAbort).
    virtual bool isSilent() const { return false; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Declares `Name` derived from `Base` with the base's constructors and its own className().
#define QZ_DECLARE_EXCEPTION(Name, Base)                                                                     \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        QString className() const override { return QStringLiteral(#Name); }                                 \
    };

QZ_DECLARE_EXCEPTION(EConvertError, Exception)
QZ_DECLARE_EXCEPTION(EComponentError, Exception)
QZ_DECLARE_EXCEPTION(EListError, Exception)
QZ_DECLARE_EXCEPTION(EPropertyError, Exception)
QZ_DECLARE_EXCEPTION(EInvalidCast, Exception)
QZ_DECLARE_EXCEPTION(EVariantError, Exception)
QZ_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
QZ_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError)
QZ_DECLARE_EXCEPTION(EMathError, Exception)
QZ_DECLARE_EXCEPTION(EZeroDivide, EMathError)
QZ_DECLARE_EXCEPTION(EOverflow, EMathError)
QZ_DECLARE_EXCEPTION(EInvalidOp, EMathError)
QZ_DECLARE_EXCEPTION(EIntError, Exception)
QZ_DECLARE_EXCEPTION(EDivByZero, EIntError)
QZ_DECLARE_EXCEPTION(EIntOverflow, EIntError)

// Ends the current operation quietly: handlers catch it and show nothing.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EAbort"); }
    bool isSilent() const override { return true; }
};

// File and stream errors, also those of the file layers (registry, INI files, text files, file
// operations, archives): the message names the file and the reason; fileName() and reason()
// keep both for callers that show them apart. errorCode is the system error number (errno) or 0.
class EInOutError : public Exception {
public:
    explicit EInOutError(const QString& message, int errorCode = 0)
        : Exception(message), errorCode_(errorCode) {}
    EInOutError(const QString& fileName, const QString& message, const QString& reason, int errorCode = 0)
        : Exception(message), fileName_(fileName), reason_(reason), errorCode_(errorCode) {}
    QString className() const override { return QStringLiteral("EInOutError"); }
    const QString& fileName() const { return fileName_; }
    // The operating system's error text alone, for example "No such file or directory".
    const QString& reason() const { return reason_; }
    int errorCode() const { return errorCode_; }

private:
    QString fileName_;
    QString reason_;
    int errorCode_;
};

// The text of an exception for a message box, a log line or a result record: the message of
// this family, otherwise what() read as UTF-8 (the standard library's texts are ASCII). Every
// edge that turns an exception into text uses it, so no path decodes a message another way.
QString messageOf(const std::exception& e);

// Standard messages, shared with the layers that raise the same errors.
namespace msg {
inline QString invalidVarCast() {
    return QStringLiteral("Invalid variant type conversion");
}
inline QString invalidVarOp() {
    return QStringLiteral("Invalid variant operation");
}
inline QString varOverflow() {
    return QStringLiteral("Arithmetic overflow");
}
inline QString divByZero() {
    return QStringLiteral("Division by zero");
}
inline QString zeroDivide() {
    return QStringLiteral("Floating point division by zero");
}
inline QString floatOverflow() {
    return QStringLiteral("Floating point overflow");
}
inline QString intOverflow() {
    return QStringLiteral("Integer overflow");
}
inline QString invalidFloatOp() {
    return QStringLiteral("Invalid floating point operation");
}
inline QString invalidCast() {
    return QStringLiteral("Invalid class typecast");
}
} // namespace msg

// Raises EAbort.
[[noreturn]] void Abort();

} // namespace qz::rtl
