#pragma once
// Small recurring database tasks shared by the whole module. Each call runs its own short-lived
// statement on "Data_Base" of the calling thread; nothing is cached.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVariant>

QDateTime DataHoraServidor();
double ProximoValorSequencia(const QString &nome);
QVariant BuscaValor(const QString &tabela, const QString &coluna, const QString &colunaChave,
                    const QString &condicao, const QVariant &valorChave);
QVariant BuscaConfiguracao(const QString &coluna);
QVariant EmpresaAtual();
QString NomeEmpresa(double codigo);
QImage LogotipoEmpresa(); // null image: no logo
QString UsuarioBanco();
QString NomeEstacao();
void LimpaClausulaIn(int chave);
void InsereClausulaIn(int chave, const QVariant &valor);
void SetarDataUtilizacaoLayout(const QString &banco, double idLayoutExp);
QString ParametrosSessaoBDE();
QString HexParaTexto(const QByteArray &hex);

// Upper-cases a to z only; accented letters stay as they are.
QString MaiusculasAscii(const QString &texto);

// The process-wide short date format and the value text CLAUSULA_IN receives.
inline const QString FORMATO_DATA_CURTA = QStringLiteral("dd/MM/yyyy");
QString TextoValorClausulaIn(const QVariant &valor);
