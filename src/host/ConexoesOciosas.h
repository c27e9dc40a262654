#pragma once
// Sessions of ended jobs (labels), open and outside any transaction, kept for the next job
// with the same parameters: a new server process and its cold caches cost more than a label.
// A kept session is checked before it is handed out again (with a round trip when it waited
// more than a few seconds or its server said something meanwhile); one the server dropped is
// closed and the next one tried.

#include <QString>
#include <memory>

class Conexao;

// A kept session for `chave` (its parameters), checked alive; null when none.
std::shared_ptr<Conexao> RetomarConexaoOciosa(const QString &chave);
// Keeps `conexao` for a next job with `chave` when it is healthy, outside any transaction,
// used by nobody else and there is room; closes it otherwise.
void GuardarConexaoOciosa(const QString &chave, std::shared_ptr<Conexao> conexao);

// Closes the sessions kept between jobs (the module is leaving, or the session changed).
// Any thread; sessions in use are not touched.
void FecharConexoesOciosas();
// How many sessions are kept between jobs now.
int ConexoesOciosas();
