#pragma once
// Settings of the installation. Read from the file named by $KALDA_CONFIG, else
// "ProducaoAutomatizada.ini" in the host's folder, else the system's one (installed package:
// /etc/producao-automatizada/ProducaoAutomatizada.ini); environment variables
// KALDA_<GROUP>_<KEY> override single values (for tests and the demo).
//
// Every key read must have its row in TabelaConfiguracoes(): the installation's reference
// (docs/CONFIGURACOES.md, `kalda-host --configuracoes`) is generated from it, and a test fails
// on any key the sources read that the table lacks.

#include <QString>
#include <QVariant>

#include <span>

QVariant Configuracao(const QString &chave, const QVariant &padrao = {});
// A setting in milliseconds; `padrao` when it is not a number or is negative.
int ConfiguracaoMs(const QString &chave, int padrao);
QString ArquivoConfiguracao();
// The system-wide settings file, read when there is none beside the host.
QString ArquivoConfiguracaoSistema();

struct ItemConfiguracao
{
    // "Group/Key"; "Group/<NAME>" stands for a family of keys ("Serial/COM2", ...).
    const char *chave;
    const char *tipo;
    const char *padrao;
    const char *quando; // when the station reads it
    const char *descricao;
};

struct VariavelAmbiente
{
    const char *nome;
    const char *padrao;
    const char *descricao;
};

std::span<const ItemConfiguracao> TabelaConfiguracoes();
std::span<const VariavelAmbiente> TabelaVariaveisAmbiente();
// The row of a key (a family's row for "Serial/COM2"), or nullptr.
const ItemConfiguracao *ItemDeConfiguracao(const QString &chave);
// Where a key's value comes from now: "KALDA_X_Y", the file's path, or empty (the default).
QString OrigemConfiguracao(const QString &chave);
// The reference of every setting, as Markdown.
QString ReferenciaConfiguracoes();
// The system's settings file as installed: every key commented out, with its meaning.
QString ExemploArquivoConfiguracao();
