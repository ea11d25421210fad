#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace Kavrin::Exceptions {

// Root of every failure the system raises. Carries its message and, through
// ClassName(), the name of its class at run time (log items print both).
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return FMessage; }
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
};

#define KAVRIN_DECLARE_EXCEPTION(Name, Base)                                                                 \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        QString ClassName() const override { return QStringLiteral(#Name); }                                 \
    };

KAVRIN_DECLARE_EXCEPTION(EConvertError, Exception)
KAVRIN_DECLARE_EXCEPTION(EArgumentException, Exception)
KAVRIN_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)

// An operating-system call failed; the message holds the system's text for the code.
class EOSError : public Exception {
public:
    EOSError(int errorCode, QString message);
    int ErrorCode() const noexcept { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("EOSError"); }

    // "System Error.  Code: %d." and the system's text for errno-style codes;
    // "A call to an OS function failed" for code 0.
    static EOSError FromCode(int errorCode);

private:
    int FErrorCode;
};

} // namespace Kavrin::Exceptions
