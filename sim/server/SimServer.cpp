/*
 * Runs the simulator's three listeners on 127.0.0.1. An HTTPS server takes the payment API,
 * pictures, downloads and web pages. A plain HTTP server takes the control endpoint and pictures.
 * A second HTTPS server serves pages as a foreign origin. start must succeed before run: it checks
 * the keys, binds the ports, builds the bank and the signed installer, registers the routes and
 * writes the state files. Request handlers log through record, into memory and requests.jsonl,
 * take any armed one-shot faults from m_faults, ask SimBank for the answer and send it out.
 */
#include "SimServer.h"

#include "SimLargeBody.h"
#include "SimRedirect.h"
#include "SimStateDir.h"
#include "SimWeb.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <thread>

namespace {

// A provider that fails makes the server close the connection unanswered.
void closeUnanswered(httplib::Response &res, qsizetype announcedSize, const char *contentType)
{
    // At least one byte is announced even for an empty body, so the client waits for content that
    // the failing provider never writes.
    res.set_content_provider(size_t(qMax<qsizetype>(announcedSize, 1)), contentType,
                             [](size_t, size_t, httplib::DataSink &) { return false; });
}

// Requests that book a trade (not a balance query or a chip notice).
bool isPayment(const QString &path)
{
    // Matched with endsWith, so any prefix before these paths, such as /v2, still counts.
    static const QLatin1StringView paths[] = {
        QLatin1StringView("/trade/payment2"), QLatin1StringView("/trade/cancel2"),
        QLatin1StringView("/trade/payorder"), QLatin1StringView("/trade/tocredit"),
        QLatin1StringView("/trade/recharge")};
    for (const QLatin1StringView &p : paths) {
        if (path.endsWith(p))
            return true;
    }
    return false;
}

bool isReversal(const QString &path)
{
    return path.endsWith(QLatin1String("/trade/reversal")) ||
           path.endsWith(QLatin1String("/trade/cancel_reversal"));
}

const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d4948445200000004000000040802000000269309290000001049444154789c636058"
    "f4008188e3000065921821ebd35dd50000000049454e44ae426082");

// The picture a path under /img/ names: the tools page's buttons and banners
// have pictures of their own (drawn at build time into the resources); any
// other name gets a tiny placeholder.
QByteArray picture(const QString &path)
{
    // Lazy letters, then optional digits. "/img/banner1.png" becomes header((1+2)%3) = header0,
    // and "/img/header4.png" becomes header1. "/img/service7.png" loads service, while
    // "/img/icon3.png" gets the placeholder.
    static const QRegularExpression numbered(QStringLiteral("^/img/([a-z]+?)([0-9]*)\\.png$"));
    const QRegularExpressionMatch m = numbered.match(path);
    if (!m.hasMatch())
        return kPng;
    QString name = m.captured(1);
    const int n = m.captured(2).toInt();
    if (name == QLatin1String("header") || name == QLatin1String("banner")) {
        // Three banner pictures take turns; "banner" counts from 1.
        name = QStringLiteral("header%1").arg((name == QLatin1String("banner") ? n + 2 : n) % 3);
    } else if (!m.captured(2).isEmpty() && name != QLatin1String("service")) {
        return kPng;
    }
    QFile file(QStringLiteral(":/sim/img/%1.png").arg(name));
    // A name with no resource picture falls back to the placeholder.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : kPng;
}

QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string stdString(const QByteArray &b)
{
    return std::string(b.constData(), size_t(b.size()));
}

QString header(const httplib::Request &req, const char *name)
{
    return QString::fromUtf8(bytes(req.get_header_value(name)));
}

// Query of the request target, undecoded, so the log shows exactly what was sent.
QString rawQuery(const httplib::Request &req)
{
    // find returns npos when there is no '?'. Cast to qsizetype that is negative, so the query is
    // empty.
    const qsizetype q = qsizetype(req.target.find('?'));
    return q < 0 ? QString() : QString::fromUtf8(bytes(req.target.substr(size_t(q) + 1)));
}

// Serves the wrong certificate while that fault is on.
int chooseCertificate(SSL *ssl, void *arg)
{
    // arg is the static pair set up in start.
    auto *server = static_cast<std::pair<SimFaults *, SimPki *> *>(arg);
    // Checked on every handshake, so turning the fault on or off takes effect at the next
    // connection without rebuilding the context.
    if (server->first->wrongCertificate()) {
        SSL_use_certificate(ssl, server->second->wrongCertificate());
        SSL_use_PrivateKey(ssl, server->second->wrongKey());
    }
    return 1;
}

// OpenSSL's number of a TLS version text; 0 for none given, -1 when unknown.
int tlsVersion(const QString &text)
{
    if (text.isEmpty())
        return 0;
    static const QHash<QString, int> versions = {{QStringLiteral("1.0"), TLS1_VERSION},
                                                 {QStringLiteral("1.1"), TLS1_1_VERSION},
                                                 {QStringLiteral("1.2"), TLS1_2_VERSION},
                                                 {QStringLiteral("1.3"), TLS1_3_VERSION}};
    // An unlisted text such as "1.4" yields -1, which start refuses.
    return versions.value(text, -1);
}

// Replaces the value of every field whose name holds "password", in a JSON
// text or a form-encoded one, leaving the rest of the text as it was sent.
QString maskPasswords(QString text)
{
    // Captures the quoted key and its colon and replaces the quoted string value, escaped quotes
    // included. {"password":"a\"b"} becomes {"password":"******"}. Values that are not strings are
    // left as they are.
    static const QRegularExpression jsonField(
        QStringLiteral(R"re(("[^"]*password[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re"),
        QRegularExpression::CaseInsensitiveOption);
    // "user=a&newpassword=x&y=1" becomes "user=a&newpassword=******&y=1". The key match ignores
    // case.
    static const QRegularExpression formField(
        QStringLiteral(R"re(((?:^|&)[^=&]*password[^=&]*=)[^&]*)re"),
        QRegularExpression::CaseInsensitiveOption);
    // Text starting with '{' is treated as JSON; anything else is treated as a form.
    if (text.trimmed().startsWith(u'{'))
        return text.replace(jsonField, QStringLiteral(R"re(\1"******")re"));
    return text.replace(formField, QStringLiteral(R"re(\1******)re"));
}

} // namespace

SimServer::SimServer(Options options)
    : m_options(std::move(options))
{}

SimServer::~SimServer() = default;

bool SimServer::start(QString *error)
{
    // The test PKI and the envelope keys are built with the object. Without them no listener is
    // started.
    if (!m_pki.isValid() || !m_envelope.isValid()) {
        *error = QStringLiteral("cannot create the test keys and certificates");
        return false;
    }
    // Static, so the address handed to OpenSSL stays valid for as long as the contexts that call
    // chooseCertificate.
    static std::pair<SimFaults *, SimPki *> certArg{&m_faults, &m_pki};
    const int maxVersion = tlsVersion(m_options.tlsMaxVersion);
    if (maxVersion < 0) {
        *error = QStringLiteral("unknown TLS version %1").arg(m_options.tlsMaxVersion);
        return false;
    }
    // The foreign origin is served with the same certificate and versions.
    auto tls = [this, maxVersion](SSL_CTX &ctx) {
        // With maxVersion 0, OpenSSL caps at its highest version. With "1.1", the floor drops to
        // TLS 1.0 and the security level to 0. With "1.2" or higher, or none, the floor is TLS
        // 1.2.
        if (maxVersion != 0 && maxVersion < TLS1_2_VERSION) {
            // Old versions sign their handshake with SHA-1 and MD5, which the
            // default security level forbids.
            SSL_CTX_set_security_level(&ctx, 0);
            SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
        } else {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        }
        SSL_CTX_set_max_proto_version(&ctx, maxVersion);
        // Given certificate files replace the generated pair. The certificate callback is then not
        // installed, so the wrong-certificate fault has no effect.
        if (!m_options.tlsCertificateFile.isEmpty())
            return SSL_CTX_use_certificate_chain_file(
                       &ctx, QFile::encodeName(m_options.tlsCertificateFile).constData()) == 1 &&
                   SSL_CTX_use_PrivateKey_file(&ctx,
                                               QFile::encodeName(m_options.tlsKeyFile).constData(),
                                               SSL_FILETYPE_PEM) == 1;
        if (SSL_CTX_use_certificate(&ctx, m_pki.serverCertificate()) != 1 ||
            SSL_CTX_use_PrivateKey(&ctx, m_pki.serverKey()) != 1)
            return false;
        // Installed only with the generated certificate, which chooseCertificate may swap per
        // handshake.
        SSL_CTX_set_cert_cb(&ctx, chooseCertificate, &certArg);
        return true;
    };
    // Both TLS servers run the same setup. A setup that returns false leaves the server invalid,
    // which the check below reports.
    m_https = std::make_unique<httplib::SSLServer>(tls);
    m_foreign = std::make_unique<httplib::SSLServer>(tls);
    m_aux = std::make_unique<httplib::Server>();
    if (!m_https->is_valid() || !m_foreign->is_valid()) {
        *error = QStringLiteral("TLS setup failed");
        return false;
    }
    // Accepted sockets inherit TCP_NODELAY from the listening socket: without it a
    // reply written as header and body waits on the client's delayed ACK.
    for (httplib::Server *server : {static_cast<httplib::Server *>(m_https.get()), m_aux.get(),
                                    static_cast<httplib::Server *>(m_foreign.get())}) {
        // SO_REUSEADDR lets a restarted simulator bind the same fixed port at once.
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
    }
    // A connection serves up to 100 requests and waits at most 30 seconds for each one.
    m_https->set_keep_alive_max_count(100);
    m_https->set_read_timeout(30);

    // A positive port is bound as given, and a failure becomes -1. Port 0 takes any free port, and
    // bind_to_any_port returns that port or a negative value.
    m_port = m_options.port > 0
                 ? (m_https->bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1)
                 : m_https->bind_to_any_port("127.0.0.1");
    m_auxPort = m_options.auxPort > 0
                    ? (m_aux->bind_to_port("127.0.0.1", m_options.auxPort) ? m_options.auxPort : -1)
                    : m_aux->bind_to_any_port("127.0.0.1");
    // The foreign origin has no fixed port; foreignOrigin reports the one chosen.
    m_foreignPort = m_foreign->bind_to_any_port("127.0.0.1");
    if (m_port <= 0 || m_auxPort <= 0 || m_foreignPort <= 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1 port %1 or %2")
                     .arg(m_options.port)
                     .arg(m_options.auxPort);
        return false;
    }
    // The bank learns its host only now, because the HTTPS port may have just been chosen. The
    // bank is therefore built after binding.
    m_options.bank.apiHost = QStringLiteral("127.0.0.1:%1").arg(m_port);
    m_bank = std::make_unique<SimBank>(m_envelope, m_faults, m_options.bank);
    // The installer is given a path in the state directory, installer-ran.txt.
    m_installer = std::make_unique<SimInstaller>(
        m_options.publisher, m_options.installerSize,
        QDir(m_options.stateDir).absoluteFilePath(QStringLiteral("installer-ran.txt")));
    if (!m_installer->isValid()) {
        *error = QStringLiteral("cannot create and sign the installer");
        return false;
    }
    // The update URL points at the HTTPS port's /download/ route, which handleImage passes to
    // serveInstaller.
    m_bank->setInstallerUrl(QStringLiteral("https://127.0.0.1:%1/download/%2")
                                .arg(m_port)
                                .arg(QLatin1StringView(SimInstaller::FileName)));
    routes();
    // The state files are written last, so when they appear the ports, keys and installer they
    // name are final.
    return writeStateFiles(error);
}

void SimServer::run()
{
    // The aux and foreign servers run on their own threads and the HTTPS server on the caller's.
    // When the HTTPS server stops, the other two are stopped and joined, so run returns only after
    // all three have finished.
    std::thread aux([this] { m_aux->listen_after_bind(); });
    std::thread foreign([this] { m_foreign->listen_after_bind(); });
    m_https->listen_after_bind();
    m_aux->stop();
    m_foreign->stop();
    aux.join();
    foreign.join();
}

bool SimServer::writeStateFiles(QString *error)
{
    if (!preparePrivateStateDir(m_options.stateDir, error))
        return false;
    QDir dir(m_options.stateDir);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_port);
    // host fills every key that names the HTTPS server. image_host names the plain aux port. %3 to
    // %5 are the envelope's RSA modulus, the report salt and the installer's publisher.
    const QString conf =
        QStringLiteral("# Written by mira-sim-server: points MIRA2 at the simulator.\n"
                       "[server]\n"
                       "api_host = %1\n"
                       "open_api_host = %1\n"
                       "image_host = 127.0.0.1:%2\n"
                       "applog_host = %1\n"
                       "cookie_host = %1\n"
                       "rsa_public_key = %3\n"
                       "report_salt = %4\n"
                       "ca_certificates = test-ca.pem\n"
                       "[update]\n"
                       "publisher = %5\n"
                       "publisher_ca_certificates = publisher-ca.pem\n")
            .arg(host)
            .arg(m_auxPort)
            .arg(QString::fromLatin1(m_envelope.publicModulusHex()), m_options.bank.reportSalt,
                 m_installer->publisher());
    // The trust anchors, the installer and its signature as served, the public key, the control
    // address and the terminal configuration.
    QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("test-ca.pem"), m_pki.caCertificatePem()},
        {QStringLiteral("publisher-ca.pem"), m_installer->caCertificatePem()},
        // The installer as served, to compare downloads with.
        {QLatin1StringView(SimInstaller::FileName), m_installer->bytes()},
        {QLatin1StringView(SimInstaller::FileName) + QStringLiteral(".p7s"),
         m_installer->signature()},
        {QStringLiteral("server-rsa-public.hex"), m_envelope.publicModulusHex() + '\n'},
        {QStringLiteral("control.url"),
         QStringLiteral("http://127.0.0.1:%1/control\n").arg(m_auxPort).toLatin1()},
        {QStringLiteral("mira2.conf"), conf.toUtf8()},
    };
    // Signatures of the installer that must be refused, for the trust tests.
    for (const auto &[suffix, signature] : m_installer->badSignatures())
        files.append({QLatin1StringView(SimInstaller::FileName) + QStringLiteral(".p7s") + suffix,
                      signature});
    for (const auto &[name, content] : files) {
        // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
        // half-written file. The first file that fails stops the loop and is named in the error.
        QSaveFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit()) {
            *error = QStringLiteral("cannot write %1").arg(f.fileName());
            return false;
        }
    }
    // The request log starts empty for each run; record appends to it.
    QFile::remove(dir.filePath(QStringLiteral("requests.jsonl")));
    return true;
}

void SimServer::routes()
{
    using namespace httplib;
    auto sealed = [this](const Request &q, Response &r) { handleSealed(q, r); };
    auto open = [this](const Request &q, Response &r) { handleOpen(q, r); };
    auto image = [this](const Request &q, Response &r) { handleImage(q, r); };
    // A sealed request comes as a form, a sale's signature picture included:
    // its body is read whole here, as cpp-httplib would refuse a form over
    // 8 KB, which the payment server takes.
    m_https->Post(R"(/v2/.*)", [this](const Request &q, Response &r, const ContentReader &read) {
        // A copy, so that the body can be filled from the reader before handleSealed sees a
        // complete request.
        Request whole = q;
        read([&whole](const char *data, size_t size) {
            whole.body.append(data, size);
            return true;
        });
        handleSealed(whole, r);
    });
    // A GET under /v2 carries no form and goes through the same sealed handling.
    m_https->Get(R"(/v2/.*)", sealed);
    // Open, unencrypted routes accept both methods, with parameters in the query or in a form
    // body.
    for (const char *p : {R"(/trade/v1/.*)", R"(/merchant/v1/.*)", R"(/app/v[0-9]+/.*)"}) {
        m_https->Get(p, open);
        m_https->Post(p, open);
    }
    m_https->Post(R"(/applog/?)", [this](const Request &q, Response &r) { handleAppLog(q, r); });
    // Pictures, downloads and redirects are served on the HTTPS port and the plain aux port alike.
    for (Server *s : {static_cast<Server *>(m_https.get()), m_aux.get()}) {
        s->Get(R"(/sign/.*)", image);
        s->Get(R"(/img/.*)", image);
        s->Get(R"(/download/.*)", image);
        s->Get(R"(/moved/.*)", [](const Request &q, Response &r) { SimRedirect::serve(q, r); });
    }
    // One web handler serves both origins; the flag tells it which origin it answers for.
    m_https->Get(R"(/web/.*)", [this](const Request &q, Response &r) { handleWeb(q, r, false); });
    m_foreign->Get(R"(/web/.*)", [this](const Request &q, Response &r) { handleWeb(q, r, true); });
    auto control = [this](const Request &q, Response &r) { handleControl(q, r); };
    // Control is only reachable on the plain aux port, never on the TLS ports.
    m_aux->Get(R"(/control/.*)", control);
    m_aux->Post(R"(/control/.*)", control);
}

void SimServer::record(QJsonObject entry)
{
    // The log is for reading what the terminal sent, never its passwords.
    const QString text = entry.value(QStringLiteral("text")).toString();
    // Passwords are masked before the lock is taken, so the masking does not hold up other
    // requests.
    if (!text.isEmpty())
        entry.insert(QStringLiteral("text"), maskPasswords(text));
    std::lock_guard lock(m_logMutex);
    // The sequence number and the time are set under m_logMutex, so seq order matches the order of
    // lines in the file.
    entry.insert(QStringLiteral("seq"), ++m_sequence);
    entry.insert(QStringLiteral("time"),
                 QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    m_log.append(entry);
    // The file is reopened in append mode for each entry. An entry whose file cannot be opened
    // still stays in the in-memory log.
    QFile f(QDir(m_options.stateDir).filePath(QStringLiteral("requests.jsonl")));
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

void SimServer::deliver(httplib::Response &res, const QByteArray &body, const char *contentType)
{
    // Both faults are taken as the answer is ready: a drop armed while a late
    // answer sleeps belongs to the next request, not to this one.
    const bool late = m_faults.take(SimFaults::Late);
    const bool drop = m_faults.take(SimFaults::Drop);
    // With both faults armed, the client waits lateMs and then loses the connection unanswered.
    if (late)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.lateMs()));
    if (drop) {
        closeUnanswered(res, body.size(), contentType);
        return;
    }
    res.set_content(stdString(body), contentType);
}

void SimServer::handleSealed(const httplib::Request &req, httplib::Response &res)
{
    const QByteArray body = bytes(req.body);
    const QByteArray cookie = bytes(req.get_header_value("Cookie"));
    // The session key comes from the Cookie. A request with no session, such as login, is opened
    // without one.
    const QByteArray key = m_bank->sessionKey(cookie);
    const SimEnvelope::Opened opened = m_envelope.open(body, key);
    const QString path = QString::fromStdString(req.path);

    QJsonObject entry{{QStringLiteral("kind"), QStringLiteral("sealed")},
                      {QStringLiteral("method"), QString::fromStdString(req.method)},
                      {QStringLiteral("path"), path},
                      {QStringLiteral("cookie"), QString::fromUtf8(cookie)},
                      {QStringLiteral("userAgent"), header(req, "User-Agent")},
                      {QStringLiteral("contentType"), header(req, "Content-Type")},
                      {QStringLiteral("size"), body.size()},
                      {QStringLiteral("mode"), qint64(SimEnvelope::peekMode(body))}};
    SimBank::Answer answer;
    quint32 replyMode = 0;
    // When the envelope will not open, the refusal goes back with replyMode 0 and the bank is not
    // asked.
    if (opened.error != SimEnvelope::Error::None) {
        entry.insert(QStringLiteral("error"),
                     QLatin1StringView(SimEnvelope::errorText(opened.error)));
        answer.json = SimBank::refusal(QStringLiteral("1008"), QStringLiteral("报文校验失败"));
    } else {
        entry.insert(QStringLiteral("text"), QString::fromUtf8(opened.text));
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(opened.text, &perr);
        // Text that opens but is not a JSON object is refused as well. Its text is still logged
        // first.
        if (!doc.isObject()) {
            entry.insert(QStringLiteral("error"),
                         QStringLiteral("request text is not a JSON object"));
            answer.json = SimBank::refusal(QStringLiteral("1008"), QStringLiteral("报文格式错误"));
        } else if ((isReversal(path) && m_faults.take(SimFaults::ReversalDrop)) ||
                   (isPayment(path) && m_faults.take(SimFaults::PaymentDrop))) {
            // The drop faults are taken only for a matching path after the text opened. The bank
            // never sees a dropped request, so no trade is booked.
            entry.insert(QStringLiteral("dropped"), true);
            record(entry);
            closeUnanswered(res, 1, "application/octet-stream");
            return;
        } else {
            answer = m_bank->sealed(path, doc.object(), cookie);
        }
        // The reply is sealed in the mode the request came in.
        replyMode = opened.mode;
    }
    // An encrypted request is answered encrypted, with the key of its own session
    // (the login answer creates that session, but login itself is in clear).
    const QByteArray replyText = QJsonDocument(answer.json).toJson(QJsonDocument::Compact);
    // The damage faults are taken for each sealed reply, whatever the answer was.
    SimEnvelope::Damage damage;
    damage.signature = m_faults.take(SimFaults::BadSignature);
    damage.size = m_faults.take(SimFaults::BadSize);
    entry.insert(QStringLiteral("reply"), QString::fromUtf8(replyText));
    record(entry);
    // A login answer carries the session cookie that later requests send back.
    if (!answer.setCookie.isEmpty())
        res.set_header("Set-Cookie", stdString(answer.setCookie));
    // This delay comes after the bank has answered, so a trade is already booked when a client
    // gives up waiting. deliver may add the general Late delay on top.
    if ((isReversal(path) && m_faults.take(SimFaults::ReversalLate)) ||
        (isPayment(path) && m_faults.take(SimFaults::PaymentLate)))
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.lateMs()));
    deliver(res, m_envelope.seal(replyText, replyMode, key, damage), "application/octet-stream");
}

void SimServer::handleOpen(const httplib::Request &req, httplib::Response &res)
{
    // GET reads the raw query and POST reads the body, both as form text.
    const bool post = req.method == "POST";
    const QString raw = post ? QString::fromUtf8(bytes(req.body)) : rawQuery(req);
    // '+' stands for a space in form encoding; QUrlQuery leaves it alone.
    QUrlQuery params(QString(raw).replace(u'+', QStringLiteral("%20")));
    const QByteArray cookie = bytes(req.get_header_value("Cookie"));
    // Any path containing /tradeinfo can take the query faults. Drop is checked before Silent, so
    // with both armed only the drop is taken for this request.
    if (req.path.find("/tradeinfo") != std::string::npos && m_faults.take(SimFaults::QueryDrop)) {
        closeUnanswered(res, 1, "application/json");
        return;
    }
    if (req.path.find("/tradeinfo") != std::string::npos && m_faults.take(SimFaults::QuerySilent)) {
        // Nothing comes back for as long as the stall lasts: a terminal that
        // waits without a time-out of its own waits that long.
        record({{QStringLiteral("kind"), QStringLiteral("open")},
                {QStringLiteral("path"), QString::fromStdString(req.path)},
                {QStringLiteral("text"), raw},
                {QStringLiteral("silent"), true}});
        // Blocks this connection's thread for stallMs and then closes without an answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.stallMs()));
        closeUnanswered(res, 1, "application/json");
        return;
    }
    QJsonObject reply = m_bank->open(QString::fromStdString(req.path), params, cookie);
    // Refuse replaces the reply only after the bank has handled the request, so any change the
    // bank made stays.
    if (m_faults.take(SimFaults::Refuse))
        reply = SimBank::refusal(QStringLiteral("1007"), QStringLiteral("请求被拒绝"));
    const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    record({{QStringLiteral("kind"), QStringLiteral("open")},
            {QStringLiteral("method"), QString::fromStdString(req.method)},
            {QStringLiteral("path"), QString::fromStdString(req.path)},
            {QStringLiteral("text"), raw},
            {QStringLiteral("cookie"), QString::fromUtf8(cookie)},
            {QStringLiteral("userAgent"), header(req, "User-Agent")},
            {QStringLiteral("contentType"), header(req, "Content-Type")},
            {QStringLiteral("reply"), QString::fromUtf8(text)}});
    deliver(res, text, "application/json; charset=utf-8");
}

void SimServer::handleAppLog(const httplib::Request &req, httplib::Response &res)
{
    const QString raw = QString::fromUtf8(bytes(req.body));
    // The same '+' rewriting as handleOpen, applied to the form body of the log upload.
    const QJsonObject reply =
        m_bank->appLog(QUrlQuery(QString(raw).replace(u'+', QStringLiteral("%20"))));
    const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    record({{QStringLiteral("kind"), QStringLiteral("applog")},
            {QStringLiteral("method"), QString::fromStdString(req.method)},
            {QStringLiteral("path"), QString::fromStdString(req.path)},
            {QStringLiteral("text"), raw},
            {QStringLiteral("cookie"), header(req, "Cookie")},
            {QStringLiteral("userAgent"), header(req, "User-Agent")},
            {QStringLiteral("contentType"), header(req, "Content-Type")},
            {QStringLiteral("reply"), QString::fromUtf8(text)}});
    deliver(res, text, "application/json; charset=utf-8");
}

void SimServer::handleImage(const httplib::Request &req, httplib::Response &res)
{
    const QString path = QString::fromStdString(req.path);
    const QString installer =
        QStringLiteral("/download/") + QLatin1StringView(SimInstaller::FileName);
    // The installer and its signature are matched exactly before logging, so they are logged as
    // kind "installer" rather than "file".
    if (path == installer)
        return serveInstaller(req, res);
    if (path == installer + QStringLiteral(".p7s"))
        return serveInstallerSignature(req, res);
    // Pictures come after the pages' own requests (the tools page loads its
    // pictures after login): they never take a fault meant for a request.
    record({{QStringLiteral("kind"), QStringLiteral("file")},
            {QStringLiteral("method"), QString::fromStdString(req.method)},
            {QStringLiteral("path"), path},
            {QStringLiteral("cookie"), header(req, "Cookie")}});
    // SimLargeBody answers the paths it knows; a true return means res is already filled.
    if (SimLargeBody::serve(path, res))
        return;
    if (path.startsWith(QLatin1String("/sign/"))) {
        // /sign/<yyyyMMdd>/<syssn>.jpg: the signature the trade carried, in the
        // folder named by the first 8 characters of its serial number.
        const QString syssn = path.section(u'/', -1).section(u'.', 0, 0);
        // The path splits into "", "sign", folder and file. A folder other than the serial's first
        // 8 characters gives 404 without asking the bank.
        const QByteArray picture = path.section(u'/', 2, 2) == syssn.left(8)
                                       ? m_bank->signatureImage(syssn)
                                       : QByteArray();
        if (picture.isEmpty()) {
            res.status = 404;
            return;
        }
        res.set_content(stdString(picture), "image/png");
    } else if (path.startsWith(QLatin1String("/download/"))) {
        // Any other name under /download/ gets a fixed text body.
        res.set_content("MZ MIRA2 simulator installer placeholder\n", "application/octet-stream");
    } else {
        res.set_content(stdString(picture(path)), "image/png");
    }
}

void SimServer::serveInstaller(const httplib::Request &req, httplib::Response &res)
{
    // Stall takes precedence. The drop is taken only when no stall is armed, so an armed drop
    // waits for the next download.
    const bool stall = m_faults.take(SimFaults::InstallerStall);
    const bool drop = !stall && m_faults.take(SimFaults::InstallerDrop);
    // Taken only when the request asks for a range, so it is not used up by a plain download.
    const bool ignoreRange = !req.ranges.empty() && m_faults.take(SimFaults::InstallerIgnoreRange);
    const bool tampered = m_faults.take(SimFaults::InstallerTampered);
    const bool chunked = m_faults.take(SimFaults::InstallerChunked);
    QJsonArray faults;
    for (const auto &[on, kind] : {std::pair{stall, SimFaults::InstallerStall},
                                   {drop, SimFaults::InstallerDrop},
                                   {ignoreRange, SimFaults::InstallerIgnoreRange},
                                   {tampered, SimFaults::InstallerTampered},
                                   {chunked, SimFaults::InstallerChunked}}) {
        if (on)
            faults.append(SimFaults::name(kind));
    }
    record({{QStringLiteral("kind"), QStringLiteral("installer")},
            {QStringLiteral("method"), QString::fromStdString(req.method)},
            {QStringLiteral("path"), QString::fromStdString(req.path)},
            {QStringLiteral("range"), header(req, "Range")},
            {QStringLiteral("faults"), faults}});
    // The request is the server's own object; without its ranges the whole
    // file goes out with 200, as from a server that does not know Range.
    if (ignoreRange || chunked)
        const_cast<httplib::Request &>(req).ranges.clear();

    // The same bytes served are the ones written to the state directory.
    const QByteArray &file = m_installer->bytes();
    // The midpoint for stall and drop. For a 1000000-byte installer, bytes 0..499999 are sent
    // before the connection fails.
    const size_t cut = size_t(file.size() / 2);
    const size_t tamperedAt = size_t(m_installer->tamperedAt());
    const int stallMs = m_faults.stallMs();
    // Captures the file by reference; it lives in m_installer for as long as the server does.
    auto send = [&file, cut, tamperedAt, stall, drop, tampered,
                 stallMs](size_t offset, size_t length, httplib::DataSink &sink) {
        // Once the offset reaches the cut, a stall first sleeps stallMs. The provider then fails,
        // and the client gets fewer bytes than announced.
        if ((stall || drop) && offset >= cut) {
            if (stall)
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
            return false; // the connection closes short of the announced size
        }
        // Writes at most 64 KB per call, clipped at the cut when a stall or drop is on.
        size_t end = offset + qMin<size_t>(length, 64 * 1024);
        if (stall || drop)
            end = qMin(end, cut);
        // fromRawData does not copy. detach copies only the chunk that carries the flipped byte,
        // so the installer's own bytes stay intact.
        QByteArray chunk =
            QByteArray::fromRawData(file.constData() + offset, qsizetype(end - offset));
        // Flips the lowest bit of the single byte at tamperedAt, and only in the chunk that holds
        // it.
        if (tampered && tamperedAt >= offset && tamperedAt < end) {
            chunk.detach();
            chunk[qsizetype(tamperedAt - offset)] ^= 0x01;
        }
        return sink.write(chunk.constData(), size_t(chunk.size()));
    };
    if (chunked) {
        // As a server sends a file whose size it does not know beforehand.
        res.set_chunked_content_provider(
            "application/octet-stream", [&file, send](size_t offset, httplib::DataSink &sink) {
                // offset counts the bytes written so far. Each call sends up to 64 KB, and the
                // call at the end marks the stream done.
                if (offset < size_t(file.size()))
                    return send(offset, size_t(file.size()) - offset, sink);
                sink.done();
                return true;
            });
        return;
    }
    // With a known size, httplib answers Range requests from this provider, unless the ranges were
    // cleared above.
    res.set_content_provider(size_t(file.size()), "application/octet-stream", send);
}

void SimServer::serveInstallerSignature(const httplib::Request &req, httplib::Response &res)
{
    const bool missing = m_faults.take(SimFaults::InstallerUnsigned);
    // As with the installer, a missing signature takes precedence, and the other-publisher fault
    // stays armed when both are set.
    const bool other = !missing && m_faults.take(SimFaults::InstallerOtherPublisher);
    record({{QStringLiteral("kind"), QStringLiteral("installer")},
            {QStringLiteral("method"), QString::fromStdString(req.method)},
            {QStringLiteral("path"), QString::fromStdString(req.path)},
            {QStringLiteral("range"), header(req, "Range")}});
    if (missing) {
        res.status = 404;
        return;
    }
    res.set_content(stdString(other ? m_installer->otherSignature() : m_installer->signature()),
                    "application/pkcs7-signature");
}

void SimServer::handleControl(const httplib::Request &req, httplib::Response &res)
{
    const std::string &p = req.path;
    QJsonObject reply{{QStringLiteral("ok"), true}};
    if (p == "/control/fault") {
        const QString name = QString::fromStdString(req.get_param_value("name"));
        // count defaults to 1. A non-numeric count reads as 0.
        const int count =
            req.has_param("count") ? std::atoi(req.get_param_value("count").c_str()) : 1;
        // ms sets the stall time when the name is the installer stall, and the late time for any
        // other name.
        if (req.has_param("ms")) {
            const int ms = std::atoi(req.get_param_value("ms").c_str());
            if (name == SimFaults::name(SimFaults::InstallerStall))
                m_faults.setStallMs(ms);
            else
                m_faults.setLateMs(ms);
        }
        // An unknown name is answered with 400 and the fault list is left as it was.
        if (!m_faults.set(name, count)) {
            res.status = 400;
            reply = {{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QString(QStringLiteral("unknown fault ") + name)}};
        }
    } else if (p == "/control/seed") {
        // The request's parameters are copied into a QUrlQuery, so the control endpoint and the
        // command line share one parser.
        QUrlQuery query;
        for (const auto &[key, value] : req.params)
            query.addQueryItem(QString::fromStdString(key), QString::fromStdString(value));
        const auto plan = SimSeed::parse(query);
        if (!plan) {
            res.status = 400;
            reply = {{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QStringLiteral("bad seed")}};
        } else {
            // The bank's reply is passed on with ok added.
            reply = m_bank->seed(*plan);
            reply.insert(QStringLiteral("ok"), true);
        }
    } else if (p == "/control/update") {
        // The program update that init offers: mode 0 none, 1 optional, 2 mandatory.
        m_bank->setUpdateOffer(QString::fromStdString(req.get_param_value("mode")),
                               QString::fromStdString(req.get_param_value("news")),
                               QString::fromStdString(req.get_param_value("url")));
    } else if (p == "/control/order") {
        // The parameters become the order's fields; the bank decides whether they make a valid
        // order.
        QUrlQuery fields;
        for (const auto &[key, value] : req.params)
            fields.addQueryItem(QString::fromStdString(key), QString::fromStdString(value));
        if (!m_bank->addOrder(fields)) {
            res.status = 400;
            reply = {{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QStringLiteral("bad order")}};
        }
    } else if (p == "/control/tools") {
        // A missing or non-numeric count reads as 0, which is allowed. The limits are 60 buttons
        // and 20 banners.
        const int buttons = std::atoi(req.get_param_value("buttons").c_str());
        const int banners = std::atoi(req.get_param_value("banners").c_str());
        if (buttons < 0 || banners < 0 || buttons > 60 || banners > 20) {
            res.status = 400;
            reply = {{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QStringLiteral("bad tool list")}};
        } else {
            m_bank->setToolList(buttons, banners);
        }
    } else if (p == "/control/web") {
        reply.insert(QStringLiteral("origin"), QStringLiteral("https://127.0.0.1:%1").arg(m_port));
        reply.insert(QStringLiteral("foreign"), foreignOrigin());
    } else if (p == "/control/reset") {
        m_faults.reset();
    } else if (p == "/control/faults") {
        reply = m_faults.state();
    } else if (p == "/control/trades") {
        // A POST clears the trade record first. Both methods then answer with the record as it
        // stands.
        if (req.method == "POST")
            m_bank->clearTradeRecord();
        res.set_content(
            stdString(QJsonDocument(m_bank->tradeRecord()).toJson(QJsonDocument::Compact)),
            "application/json");
        return;
    } else if (p == "/control/requests") {
        // A POST clears only the in-memory log; requests.jsonl keeps every entry.
        std::lock_guard lock(m_logMutex);
        if (req.method == "POST")
            m_log = QJsonArray();
        res.set_content(stdString(QJsonDocument(m_log).toJson(QJsonDocument::Compact)),
                        "application/json");
        return;
    } else {
        // An unknown control path gets 404 with no body.
        res.status = 404;
        return;
    }
    // Every other control path answers with reply as JSON.
    res.set_content(stdString(QJsonDocument(reply).toJson(QJsonDocument::Compact)),
                    "application/json");
}

QString SimServer::foreignOrigin() const
{
    return QStringLiteral("https://localhost:%1").arg(m_foreignPort);
}

void SimServer::handleWeb(const httplib::Request &req, httplib::Response &res, bool foreign)
{
    const QString path = QString::fromStdString(req.path);
    // Every web request is logged before it is answered, special paths included.
    record({{QStringLiteral("kind"), QStringLiteral("web")},
            {QStringLiteral("origin"),
             foreign ? foreignOrigin() : QStringLiteral("https://127.0.0.1:%1").arg(m_port)},
            {QStringLiteral("method"), QString::fromStdString(req.method)},
            {QStringLiteral("path"), path},
            {QStringLiteral("text"), rawQuery(req)},
            {QStringLiteral("cookie"), header(req, "Cookie")},
            {QStringLiteral("userAgent"), header(req, "User-Agent")}});
    if (path == QLatin1String("/web/report")) {
        // /web/report accepts anything and answers with an empty body.
        res.set_content("", "text/plain");
        return;
    }
    if (path == QLatin1String("/web/nocontent")) {
        res.status = 204;
        return;
    }
    if (path == QLatin1String("/web/download")) {
        res.set_header("Content-Disposition", "attachment; filename=\"tools.bin\"");
        // 4096 bytes sent as an attachment, so the browser treats it as a download.
        res.set_content(std::string(4096, 'D'), "application/octet-stream");
        return;
    }
    if (path == QLatin1String("/web/slow")) {
        const int ms = std::atoi(req.get_param_value("ms").c_str());
        // The delay is clamped to 0..10000 ms. The path then falls through to the page lookup
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(qBound(0, ms, 10000)));
    }
    if (path == QLatin1String("/web/qwebchannel.js")) {
        res.set_content(stdString(SimWeb::channelScript()), "application/javascript");
        return;
    }
    // SimWeb builds the page and is given the foreign origin's /web/foreign address. An empty page
    // means the path is unknown.
    const QByteArray page =
        SimWeb::page(path, foreign, foreignOrigin() + QStringLiteral("/web/foreign"));
    if (page.isEmpty()) {
        res.status = 404;
        return;
    }
    // no-store makes the browser fetch each page again, so every visit reaches the log.
    res.set_header("Cache-Control", "no-store");
    res.set_content(stdString(page), "text/html; charset=utf-8");
}
