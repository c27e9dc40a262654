#pragma once
// Where a session connects: one server, or a primary and its standbys given as libpq's lists
// ("a,b" and "5432,5433", one port per host or one for all), tried in turn until one accepts
// the session (with target_session_attrs=read-write, only a server that takes writes does).

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Sets the hosts and ports on `db`. A list of ports has no Qt field: it is returned as a
// connection option, to be added to the connection's options.
QStringList DefinirEnderecoBanco(QSqlDatabase &db, const QString &servidores, const QString &portas);

// libpq's "port" for the ports as configured: one for every host, or one per host ("" none).
QString PortasLibpq(const QString &portas);

// More than one host in a libpq host list.
bool VariosServidores(const QString &servidores);

// The hosts and ports `db` is set to connect to, as configured (not the one that answered).
QString EnderecoConfigurado(const QSqlDatabase &db);
