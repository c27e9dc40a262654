#pragma once
// A primary and its streaming standby, each a private cluster of its own on this machine
// (sockets only, tests/pg-cluster), for the plant day's failovers: the primary crashes, the
// standby is promoted, and the crashed one's place becomes the new primary's standby (so the
// day can fail over again). Stations reach both through one libpq host list.

#include <QString>

class ServidoresReplicados
{
public:
    // `primario`: the socket folder of a running cluster on port 5432; `pastaStandby`: an
    // empty folder for the standby (port 5433).
    ServidoresReplicados(const QString &script, const QString &primario, const QString &pastaStandby);
    ~ServidoresReplicados();

    // A standby copied from the primary in the other place, streaming from it; the primary's
    // commits wait for it from then on. Also after a promotion, in the crashed one's place.
    bool iniciarStandby();
    // The primary stopped at once (immediate mode: no checkpoint, sessions cut).
    bool derrubarPrimario();
    // The standby made the primary.
    bool promover();

    // Both places' hosts and ports, always in the same order, as a plant configures them once.
    QString hosts() const;
    QString portas() const;
    // libpq connection strings: keywords, or a postgresql:// URI.
    QString conninfo(const QString &banco) const;
    QString uri(const QString &banco) const;
    // Qt options of a session of the harness (the port list, only a primary).
    QString opcoesQt() const;
    QString erro() const { return m_erro; }

private:
    bool executar(const QStringList &argumentos);
    QString m_script;
    QString m_pasta[2];
    int m_porta[2] = {5432, 5433};
    int m_primario = 0;
    QString m_erro;
};
