// Test helper: a private IPP printer on loopback (a thread of the test) that answers printer
// attribute queries and keeps each job: its name, copies, input slot and document bytes. Built on
// libcups' server side of HTTP and IPP, as CUPS' own test printer is.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qz::test {

// The thread started by the constructor serves one connection at a time, while the test reads the
// results through jobs(). Only that thread changes jobs_.
class ReportIppPrinter {
public:
    // Filled in two steps: creating the job sets name, copies and slot, and the document follows
    // with a later request. Copies stay 0 when the client sends none.
    struct Job {
        QString name;
        int copies = 0;
        QString slot;
        QByteArray document;
    };

    // No port is set, so the system picks a free one and getsockname tells which. The socket
    // already listens when the thread starts, so a client can connect as soon as the constructor
    // is done.
    ReportIppPrinter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the socket is closed, so it never polls a closed descriptor.
    ~ReportIppPrinter() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    QString uri() const { return QStringLiteral("ipp://127.0.0.1:%1/ipp/print").arg(port_); }
    // Returns a copy taken under the lock. A job whose document has not arrived yet is already in
    // the list, with empty bytes.
    QList<Job> jobs() {
        QMutexLocker lock(&mutex_);
        return jobs_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 100 ms at a time so that stop_ is noticed without a client. A time-out
            // and an error both lead back to the loop's check.
            if (::poll(&p, 1, 100) <= 0) continue;
            http_t* http = httpAcceptConnection(fd_, 1);
            if (!http) continue;
            while (!stop_ && serve(http)) {
            }
            httpClose(http);
        }
    }

    // Handles one request and its reply. True keeps the connection for the next request; false
    // makes run() close it.
    bool serve(http_t* http) {
        char resource[1024];
        if (httpReadRequest(http, resource, sizeof resource) != HTTP_STATE_POST) return false;
        http_status_t st;
        while ((st = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        if (st != HTTP_STATUS_OK) return false;
        // A client that sent Expect waits for this answer before it sends the body, so it must
        // come before ippRead.
        if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) httpWriteResponse(http, HTTP_STATUS_CONTINUE);
        ipp_t* req = ippNew();
        ipp_state_t is;
        // The data state means that all attributes are read; the bytes of a document are still
        // waiting in the connection.
        while ((is = ippRead(http, req)) != IPP_STATE_DATA)
            if (is == IPP_STATE_ERROR) {
                ippDelete(req);
                return false;
            }
        ipp_t* resp = ippNewResponse(req);
        const QByteArray u = uri().toUtf8();
        switch (ippGetOperation(req)) {
        case IPP_OP_GET_PRINTER_ATTRIBUTES: {
            ippAddString(resp, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr, u.constData());
            ippAddString(resp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "uri-security-supported", nullptr, "none");
            ippAddString(resp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "uri-authentication-supported", nullptr,
                         "none");
            ippAddString(resp, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "qztest");
            ippAddInteger(resp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
            ippAddBoolean(resp, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
            ippAddString(resp, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", nullptr,
                         "application/pdf");
            const int ops[] = {IPP_OP_PRINT_JOB,
                               IPP_OP_VALIDATE_JOB,
                               IPP_OP_CREATE_JOB,
                               IPP_OP_SEND_DOCUMENT,
                               IPP_OP_CANCEL_JOB,
                               IPP_OP_GET_JOB_ATTRIBUTES,
                               IPP_OP_GET_PRINTER_ATTRIBUTES};
            ippAddIntegers(resp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "operations-supported", int(std::size(ops)),
                           ops);
            ippAddRange(resp, IPP_TAG_PRINTER, "copies-supported", 1, 99);
            const char* slots[] = {"auto", "tray-1", "tray-2"};
            ippAddStrings(resp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-source-supported", 3, nullptr,
                          slots);
            const char* versions[] = {"1.1", "2.0"};
            ippAddStrings(resp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "ipp-versions-supported", 2, nullptr,
                          versions);
            break;
        }
        case IPP_OP_CREATE_JOB: {
            Job job;
            if (ipp_attribute_t* a = ippFindAttribute(req, "job-name", IPP_TAG_ZERO))
                job.name = QString::fromUtf8(ippGetString(a, 0, nullptr));
            if (ipp_attribute_t* a = ippFindAttribute(req, "copies", IPP_TAG_INTEGER))
                job.copies = ippGetInteger(a, 0);
            if (ipp_attribute_t* a = ippFindAttribute(req, "InputSlot", IPP_TAG_ZERO))
                job.slot = QString::fromUtf8(ippGetString(a, 0, nullptr));
            // Looked up after InputSlot, so media-source wins when a client sends both.
            if (ipp_attribute_t* a = ippFindAttribute(req, "media-source", IPP_TAG_ZERO))
                job.slot = QString::fromUtf8(ippGetString(a, 0, nullptr));
            {
                QMutexLocker lock(&mutex_);
                jobs_ << job;
            }
            // The job is already in the list, so the first one gets id 1. No lock is needed to
            // read the size, because no other thread changes the list.
            ippAddInteger(resp, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", int(jobs_.size()));
            ippAddString(resp, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, (u + "/1").constData());
            ippAddInteger(resp, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
            break;
        }
        case IPP_OP_SEND_DOCUMENT: {
            QByteArray doc;
            char buf[8192];
            ssize_t n;
            // The document follows the attributes in the same body and is read in pieces of up to
            // 8192 bytes until none are left.
            while ((n = httpRead2(http, buf, sizeof buf)) > 0)
                doc.append(buf, qsizetype(n));
            // Locked only after the whole document is read, so a slow upload does not hold up
            // jobs().
            QMutexLocker lock(&mutex_);
            // The document goes to the job created last; the job id in the request is not looked
            // at. Without a job it is dropped.
            if (!jobs_.isEmpty()) jobs_.last().document = doc;
            ippAddInteger(resp, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", int(jobs_.size()));
            ippAddInteger(resp, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_COMPLETED);
            break;
        }
        default:
            ippSetStatusCode(resp, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
        }
        // Discards what is left of the request body, which would otherwise be taken for the start
        // of the next request.
        if (httpGetState(http) != HTTP_STATE_POST_SEND) httpFlush(http);
        httpClearFields(http);
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
        // The length goes out with the header, so it is set before httpWriteResponse.
        httpSetLength(http, ippLength(resp));
        const bool ok = httpWriteResponse(http, HTTP_STATUS_OK) == 0;
        // Puts the message back to its start, so that ippWrite sends it from the first byte.
        ippSetState(resp, IPP_STATE_IDLE);
        while (ok && (is = ippWrite(http, resp)) != IPP_STATE_DATA)
            if (is == IPP_STATE_ERROR) break;
        httpFlushWrite(http);
        ippDelete(req);
        ippDelete(resp);
        return ok;
    }

    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it in the test's thread while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    QMutex mutex_;
    QList<Job> jobs_;
};

} // namespace qz::test
