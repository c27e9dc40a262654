/*
 * Runs a pair of PostgreSQL servers through an external script and builds the connection strings
 * that reach whichever one is primary. The two places keep fixed indexes, and m_primario says
 * which holds the primary, so the other is 1 - m_primario. A failover runs derrubarPrimario,
 * promover, then iniciarStandby, which refills the crashed place.
 */
#include "ServidoresReplicados.h"

#include <QProcess>
#include <QUrl>

ServidoresReplicados::ServidoresReplicados(const QString &script, const QString &primario, const QString &pastaStandby)
    : m_script(script), m_pasta{primario, pastaStandby}
{
}

ServidoresReplicados::~ServidoresReplicados()
{
    // The primary's place is the cluster script's own (its stop removes it); the other one is ours.
    executar({QStringLiteral("remove"), m_pasta[1]});
}

bool ServidoresReplicados::executar(const QStringList &argumentos)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(m_script, argumentos);
    // A script that cannot start, runs past five minutes, crashes or exits non-zero fails alike,
    // leaving its merged output in m_erro.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_erro = QStringLiteral("%1: %2").arg(argumentos.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool ServidoresReplicados::iniciarStandby()
{
    const int s = 1 - m_primario;
    return executar({QStringLiteral("standby"), m_pasta[s], QString::number(m_porta[s]), m_pasta[m_primario],
                     QString::number(m_porta[m_primario])});
}

bool ServidoresReplicados::derrubarPrimario()
{
    // m_primario still names the crashed place until promover succeeds.
    return executar({QStringLiteral("crash"), m_pasta[m_primario]});
}

bool ServidoresReplicados::promover()
{
    const int s = 1 - m_primario;
    if (!executar({QStringLiteral("promote"), m_pasta[s], QString::number(m_porta[s])}))
        return false;
    // Swapped only after the script succeeds: from 0 it becomes 1, and the next iniciarStandby
    // targets place 0.
    m_primario = s;
    return true;
}

QString ServidoresReplicados::hosts() const
{
    // Index order, not role order, because libpq pairs hosts and ports by position.
    return m_pasta[0] + QLatin1Char(',') + m_pasta[1];
}

QString ServidoresReplicados::portas() const
{
    return QStringLiteral("%1,%2").arg(m_porta[0]).arg(m_porta[1]);
}

QString ServidoresReplicados::conninfo(const QString &banco) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres target_session_attrs=read-write").arg(hosts(), portas(), banco);
}

QString ServidoresReplicados::uri(const QString &banco) const
{
    // A socket folder is a host written percent-encoded (substituted in one pass: the "%2F" of
    // an encoded folder is no place marker).
    auto host = [](const QString &pasta) { return QString::fromLatin1(QUrl::toPercentEncoding(pasta)); };
    return QStringLiteral("postgresql://%1:%2,%3:%4/%5?user=postgres&target_session_attrs=read-write")
        .arg(host(m_pasta[0]), QString::number(m_porta[0]), host(m_pasta[1]), QString::number(m_porta[1]), banco);
}

QString ServidoresReplicados::opcoesQt() const
{
    // Carries no hosts or database name; the connection needs those set separately.
    return QStringLiteral("port=%1;target_session_attrs=read-write").arg(portas());
}
