#pragma once

// tests/fakes/cloudfake.py as a child process: one provider's consent page, token endpoint and
// API on a loopback port, stopped by its PID when the object goes away (and with the test).

#include "sync_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tallybird::test {

class CloudFake
{
public:
    // provider: "dropbox", "gdrive" or "onedrive".
    // With a `clientSecret`, the token endpoint takes the client only with that secret.
    explicit CloudFake(QString provider, QString clientId = "test-client", QString clientSecret = {})
        : m_provider(std::move(provider))
    {
        dieWithParent(m_proc);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{CLOUD_FAKE, m_provider, m_tmp.path(), "--client-id", clientId};
        if (!clientSecret.isEmpty())
            args << "--client-secret" << clientSecret;
        m_proc.start("python3", args);
        if (m_proc.waitForReadyRead(10000)) {
            const QStringList f = QString::fromUtf8(m_proc.readLine()).trimmed().split(' ');
            if (f.size() == 3 && f[0] == "ports") {
                m_port = f[1].toInt();
                m_second = f[2].toInt();
            }
        }
    }
    ~CloudFake() { stopProcess(m_proc); }

    int port() const { return m_port; }
    QString provider() const { return m_provider; }
    QString url() const { return QString("http://127.0.0.1:%1").arg(m_port); }
    // TALLYBIRD_<PROVIDER>_BASE_URL
    QString variable() const { return "TALLYBIRD_" + m_provider.toUpper() + "_BASE_URL"; }
    QString clientVariable() const { return "TALLYBIRD_OAUTH_" + m_provider.toUpper() + "_CLIENT_ID"; }

    void control(const QJsonObject &c)
    {
        QFile f(m_tmp.path() + "/control.json.tmp");
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(c).toJson());
        f.close();
        QFile::remove(m_tmp.path() + "/control.json");
        QFile::rename(m_tmp.path() + "/control.json.tmp", m_tmp.path() + "/control.json");
    }

    // A token pair as a finished login would hand out: {access_token, refresh_token}.
    QJsonObject grant() { return getJson("/__fake/grant"); }
    // Counters: refresh, exchange, api, leaks, invalid_grant, rejected.
    int stat(const char *name) { return getJson("/__fake/stats").value(name).toInt(-1); }

    QStringList requests() const
    {
        QFile f(m_tmp.path() + "/requests.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }

    QJsonObject getJson(const QString &path)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (!s.waitForConnected(5000))
            return {};
        s.write(("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").toUtf8());
        QByteArray all;
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
            all += s.readAll();
        all += s.readAll();
        const qsizetype body = all.indexOf("\r\n\r\n");
        return body < 0 ? QJsonObject() : QJsonDocument::fromJson(all.mid(body + 4)).object();
    }

private:
    QTemporaryDir m_tmp;
    QString m_provider;
    QProcess m_proc;
    int m_port = 0, m_second = 0;
};

} // namespace tallybird::test
