// The session helpers against a real ERP database.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "U_KALDA.h"

#include <QBuffer>
#include <QImage>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

class tst_U_KALDA : public QObject
{
    Q_OBJECT

private slots:
    void nomeEmpresa_semCodigo_todasSemConsulta();
    void nomeEmpresa_maiusculasSoDeAaZ();
    void nomeEstacao_data();
    void nomeEstacao();
    void proximoValorSequencia_aparaNomeEAvanca();
    void proximoValorSequencia_inexistente_mensagemPropria();
    void buscaValor_semLinha_nulo_comCondicao_entreParenteses();
    void buscaConfiguracao_tabelaVazia_nulo();
    void empresaAtualUsuarioDataHora();
    void dataHoraServidor_segundoCortadoNaoArredondado();
    void logotipo_data();
    void logotipo();
    void insereClausulaIn_data();
    void insereClausulaIn();
    void insereClausulaIn_tipoInvalido_naoGrava_data();
    void insereClausulaIn_tipoInvalido_naoGrava();
    void clausulaIn_limpaSoAChaveEDaSessao();
    void hexParaTexto_data();
    void hexParaTexto();
    void parametrosSessaoBDE_consomeSoAsLinhasDoMarcador();
    void sessaoEncerradaComOMesmoProcesso_linhasInvisiveisELimpas();
    void setarDataUtilizacaoLayout_marcaOLayout_data();
    void setarDataUtilizacaoLayout_marcaOLayout();
};

void tst_U_KALDA::nomeEmpresa_semCodigo_todasSemConsulta()
{
    // No database attached at all: the answer must not need one.
    QVERIFY(!ConexaoPrincipalAnexada());
    // Slots run in the order they are declared and this one is the first, so no earlier test has
    // attached a connection. Zero and negative codes are both answered with the fixed text.
    QCOMPARE(NomeEmpresa(0), QStringLiteral("<Todas>"));
    QCOMPARE(NomeEmpresa(-3), QStringLiteral("<Todas>"));
}

void tst_U_KALDA::nomeEmpresa_maiusculasSoDeAaZ()
{
    BancoTeste db;
    db.anexar();
    db.exec("INSERT INTO kalda_fis.empresa (codigo_empresa, razao_social) VALUES (7, 'Frigorífico Ação Ltda')");
    // Only a to z change case: the accented letters í, ç and ã come back as they were stored. A
    // code without a row, 8 here, gives an empty string and no error.
    QCOMPARE(NomeEmpresa(7), QStringLiteral("FRIGORíFICO AçãO LTDA"));
    QCOMPARE(NomeEmpresa(8), QString());
}

void tst_U_KALDA::nomeEstacao_data()
{
    QTest::addColumn<QVariant>("clientName");
    // When this is true the expected text in the row is ignored: the test replaces it with the
    // computer's name, which differs from one machine to the next.
    QTest::addColumn<bool>("usaComputador");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("ausente") << QVariant() << true << QString();
    QTest::newRow("vazio") << QVariant(QString()) << true << QString();
    QTest::newRow("so espacos") << QVariant(QStringLiteral("    ")) << true << QString();
    QTest::newRow("curto") << QVariant(QStringLiteral("ab")) << true << QString();
    QTest::newRow("Console") << QVariant(QStringLiteral("Console")) << true << QString();
    QTest::newRow("fonte") << QVariant(QStringLiteral("MS Sans Serif")) << true << QString();
    QTest::newRow("interrogacao") << QVariant(QStringLiteral("caixa?01")) << true << QString();
    QTest::newRow("y trema") << QVariant(QStringLiteral("caixaÿ01")) << true << QString();
    // An accepted name is upper-cased but not trimmed, so the spaces around it are part of the
    // expected answer. A value of nothing but spaces is refused, as the row "so espacos" shows.
    QTest::newRow("valido com espacos") << QVariant(QStringLiteral("  estacao01 ")) << false << QStringLiteral("  ESTACAO01 ");
    QTest::newRow("acentos mantidos") << QVariant(QStringLiteral("balança-2")) << false << QStringLiteral("BALANçA-2");
}

void tst_U_KALDA::nomeEstacao()
{
    QFETCH(QVariant, clientName);
    QFETCH(bool, usaComputador);
    QFETCH(QString, esperado);
    // In Qt 6 a QVariant that holds a null QString is not itself null. So "ausente" removes the
    // variable, while "vazio" sets it to an empty text; both must fall back to the computer's
    // name.
    if (clientName.isNull())
        qunsetenv("ClientName");
    else
        qputenv("ClientName", clientName.toString().toUtf8());
    // The fallback is cut to 15 characters first and then goes through the same a to z
    // upper-casing as the expected names in the table.
    if (usaComputador)
        esperado = MaiusculasAscii(QSysInfo::machineHostName().left(15));
    QCOMPARE(NomeEstacao(), esperado);
    qunsetenv("ClientName");
}

void tst_U_KALDA::proximoValorSequencia_aparaNomeEAvanca()
{
    BancoTeste db;
    db.anexar();
    // The two spellings differ in case and outer spaces but must reach the same sequence. The
    // starting value is not known, so the check is relative: the second call gives the first one's
    // value plus 1.
    const double a = ProximoValorSequencia(QStringLiteral("  KALDA_PCP.SQ_NUMERO_CAIXA "));
    const double b = ProximoValorSequencia(QStringLiteral("kalda_pcp.sq_numero_caixa"));
    QCOMPARE(b, a + 1);
}

void tst_U_KALDA::proximoValorSequencia_inexistente_mensagemPropria()
{
    BancoTeste db;
    db.anexar();
    try {
        ProximoValorSequencia(QStringLiteral(" kalda_pcp.sq_nao_existe "));
        // QFAIL records the failure and returns from the test function, so a call that does not
        // throw cannot slip past the catch block. The expected message carries the name already
        // trimmed.
        QFAIL("no error");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Sequence kalda_pcp.sq_nao_existe não existe!"));
    }
    // A name that tries to be more than a name is just an unknown sequence.
    try {
        // The apostrophe would close a quoted name pasted into the SQL, and the rest would run as
        // a statement of its own. Any exception will do here; what counts is that the table is
        // still listed afterwards.
        ProximoValorSequencia(QStringLiteral("x'); DROP TABLE kalda.config_kalda; --"));
        QFAIL("no error");
    } catch (const std::exception &) {
    }
    QCOMPARE(db.contar("SELECT count(*) FROM pg_tables WHERE tablename = 'config_kalda'"), 1);
}

void tst_U_KALDA::buscaValor_semLinha_nulo_comCondicao_entreParenteses()
{
    BancoTeste db;
    db.anexar();
    db.exec("INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa) "
            "VALUES (5, 3, 'L5', 1), (6, 4, 'L6', 0)");
    QCOMPARE(BuscaValor("KALDA_PCP.LINHA_PRODUCAO", "CODIGO_EMPRESA", "ID_LINHA_PRODUCAO", "", 5.0).toInt(), 3);
    QVERIFY(BuscaValor("KALDA_PCP.LINHA_PRODUCAO", "CODIGO_EMPRESA", "ID_LINHA_PRODUCAO", "", 99).isNull());
    // "ativa = 1 OR ativa = 0" would match everything without the parentheses around it.
    QVERIFY(BuscaValor("KALDA_PCP.LINHA_PRODUCAO", "CODIGO_EMPRESA", "ID_LINHA_PRODUCAO",
                       "ativa = 2 OR ativa = 0", 5)
                .isNull());
    QCOMPARE(BuscaValor("KALDA_PCP.LINHA_PRODUCAO", "CODIGO_EMPRESA", "ID_LINHA_PRODUCAO",
                        "ativa = 2 OR ativa = 0", 6)
                 .toInt(),
             4);
}

void tst_U_KALDA::buscaConfiguracao_tabelaVazia_nulo()
{
    BancoTeste db;
    db.anexar();
    // An empty table gives null, which a caller can tell apart from a stored 0. The second call
    // must see the new row, so the first answer may not be kept.
    QVERIFY(BuscaConfiguracao("utiliza_rendimento").isNull());
    db.exec("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)");
    QCOMPARE(BuscaConfiguracao("utiliza_rendimento").toInt(), 1);
}

void tst_U_KALDA::empresaAtualUsuarioDataHora()
{
    BancoTeste db;
    db.anexar(3);
    const QVariant empresa = EmpresaAtual();
    // The type is checked apart from the value because toInt() would also accept the text "3".
    QCOMPARE(empresa.typeId(), QMetaType::Int);
    QCOMPARE(empresa.toInt(), 3);
    QCOMPARE(UsuarioBanco(), QStringLiteral("postgres"));
    // Same zone on both sides: the server's clock reads as the local one.
    const QDateTime servidor = DataHoraServidor();
    QVERIFY2(qAbs(servidor.secsTo(QDateTime::currentDateTime())) < 5, qPrintable(servidor.toString(Qt::ISODate)));
    QCOMPARE(servidor.time().msec(), 0);
}

// Inside one transaction the server's clock stands still, so the helper's answer can be set
// against the exact instant: taken in the second half of a second, a rounded time would be the
// next second (at 23:59:59.5, tomorrow).
void tst_U_KALDA::dataHoraServidor_segundoCortadoNaoArredondado()
{
    BancoTeste db;
    db.anexar();
    QSqlDatabase principal = db.host();
    QDateTime exato;
    for (int tentativa = 0; tentativa < 40; ++tentativa) {
        // LOCALTIMESTAMP is the start time of the transaction, so each attempt needs a new one.
        // Forty attempts with 50 ms between them span about two seconds, enough to meet the second
        // half of some second.
        QVERIFY(principal.transaction());
        QSqlQuery q(principal);
        QVERIFY(q.exec("SELECT LOCALTIMESTAMP") && q.next());
        exato = q.value(0).toDateTime();
        if (exato.time().msec() >= 500)
            break;
        principal.rollback();
        QTest::qWait(50);
    }
    QVERIFY2(exato.time().msec() >= 500, "no transaction began in the second half of a second");
    // Asked while the transaction is still open, so the helper sees the same instant as exato. If
    // that was 10:00:07.730, the expected answer is 10:00:07.000, where rounding would give
    // 10:00:08.
    const QDateTime servidor = DataHoraServidor();
    principal.rollback();
    QCOMPARE(servidor, exato.addMSecs(-exato.time().msec()));
}

void tst_U_KALDA::logotipo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("temImagem");
    QImage img(8, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bmp, png;
    QBuffer b1(&bmp), b2(&png);
    // The same picture is stored in two formats, and nothing tells LogotipoEmpresa which one it
    // gets, so it has to recognise the format from the bytes.
    img.save(&b1, "BMP");
    img.save(&b2, "PNG");
    QTest::newRow("nulo") << QByteArray() << false;
    QTest::newRow("bitmap") << bmp << true;
    QTest::newRow("png") << png << true;
    // Bytes that are no picture must give a null image, the same answer as for a NULL column, and
    // not an exception.
    QTest::newRow("lixo") << QByteArray("isto nao e imagem") << false;
}

void tst_U_KALDA::logotipo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, temImagem);
    BancoTeste db;
    db.anexar();
    // The "nulo" row is bound as a null of type QByteArray so that the column receives NULL and
    // not a value of zero length.
    db.exec("INSERT INTO kalda_fis.empresa (codigo_empresa, razao_social, logotipo) VALUES (1, 'E', :l)",
            {{"l", bytes.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(bytes)}});
    const QImage logo = LogotipoEmpresa();
    QCOMPARE(!logo.isNull(), temImagem);
    if (temImagem)
        QCOMPARE(logo.size(), QSize(8, 4));
}

void tst_U_KALDA::insereClausulaIn_data()
{
    // Each row names the one column of kalda.clausula_in that its value must land in; the test
    // expects the other two to be NULL.
    QTest::addColumn<QVariant>("valor");
    QTest::addColumn<QString>("coluna");
    QTest::addColumn<QString>("texto");
    QTest::newRow("int") << QVariant(42) << "numero" << "42";
    QTest::newRow("double") << QVariant(12.5) << "numero" << "12.5";
    QTest::newRow("short") << QVariant::fromValue<short>(-7) << "numero" << "-7";
    // An unsigned byte must be stored as a number: neither as the character with that code nor as
    // the signed value -56.
    QTest::newRow("byte") << QVariant::fromValue<uchar>(200) << "numero" << "200";
    // A date without a time goes to the same column as a date with one and reads back as midnight.
    QTest::newRow("data") << QVariant(QDate(2026, 3, 4)) << "data" << "2026-03-04 00:00:00";
    QTest::newRow("data e hora") << QVariant(QDateTime(QDate(2026, 12, 25), QTime(6, 30, 15))) << "data"
                                 << "2026-12-25 06:30:15";
    QTest::newRow("meia-noite") << QVariant(QDateTime(QDate(2026, 1, 2), QTime(0, 0))) << "data"
                                << "2026-01-02 00:00:00";
    QTest::newRow("texto") << QVariant(QStringLiteral("Ação 1")) << "caracter" << "Ação 1";
}

void tst_U_KALDA::insereClausulaIn()
{
    QFETCH(QVariant, valor);
    QFETCH(QString, coluna);
    QFETCH(QString, texto);
    BancoTeste db;
    db.anexar();
    InsereClausulaIn(9, valor);
    // The second result counts the NULL columns. For the value 42 it is 0 + 1 + 1 = 2, which
    // proves that exactly one of the three was filled. The column name can be pasted in because it
    // comes from the table of rows above, not from outside.
    const QString sql = QStringLiteral("SELECT %1::text, (numero IS NULL)::int + (data IS NULL)::int + "
                                       "(caracter IS NULL)::int FROM kalda.clausula_in WHERE chave = 9")
                            .arg(coluna == "data" ? "to_char(data, 'YYYY-MM-DD HH24:MI:SS')" : coluna);
    QSqlQuery q(db.host());
    QVERIFY(q.exec(sql));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), texto);
    QCOMPARE(q.value(1).toInt(), 2);
    QVERIFY(!q.next());
}

void tst_U_KALDA::insereClausulaIn_tipoInvalido_naoGrava_data()
{
    QTest::addColumn<QVariant>("valor");
    QTest::newRow("nulo") << QVariant();
    // This one has an accepted type but no value, so checking the type alone would let it through.
    QTest::newRow("double nulo") << QVariant(QMetaType(QMetaType::Double));
    // The number 5 would fit in an int, yet a 64-bit integer is refused: the type decides, not
    // whether the value could be converted.
    QTest::newRow("64 bits") << QVariant(qlonglong(5));
    QTest::newRow("lista") << QVariant(QVariantList{1, 2});
    QTest::newRow("booleano") << QVariant(true);
}

void tst_U_KALDA::insereClausulaIn_tipoInvalido_naoGrava()
{
    QFETCH(QVariant, valor);
    BancoTeste db;
    db.anexar();
    try {
        InsereClausulaIn(9, valor);
        QFAIL("no error");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Tipo de dado inválido!"));
    }
    // Counted in clausula_in_dados, which holds the rows of all sessions, because clausula_in
    // shows just the rows of the session that asks.
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.clausula_in_dados"), 0);
}

void tst_U_KALDA::clausulaIn_limpaSoAChaveEDaSessao()
{
    BancoTeste db;
    db.anexar();
    InsereClausulaIn(9, 1);
    InsereClausulaIn(9, 2);
    InsereClausulaIn(10, 3);
    // Another station's session writes under the same key.
    {
        // The clone copies the connection settings, but opening it starts a separate session on
        // the server. The inner block makes sure that outra and q are gone before removeDatabase()
        // below, which must not run while either still uses the connection.
        QSqlDatabase outra = QSqlDatabase::cloneDatabase(db.host(), "outra_sessao");
        QVERIFY(outra.open());
        QSqlQuery q(outra);
        QVERIFY(q.exec("INSERT INTO kalda.clausula_in (chave, numero) VALUES (9, 77)"));
        QVERIFY(q.exec("SELECT count(*) FROM kalda.clausula_in"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1); // sees only its own row
        q.finish();
        // Runs on the main connection, so it has to remove the rows with the values 1 and 2 and
        // leave the 77 of the other session, although all three have the key 9.
        LimpaClausulaIn(9);
        QVERIFY(q.exec("SELECT count(*) FROM kalda.clausula_in WHERE chave = 9"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1); // ours cleared, theirs kept
        q.finish();
        outra.close();
    }
    QSqlDatabase::removeDatabase("outra_sessao");
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.clausula_in WHERE chave = 9"), 0);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.clausula_in WHERE chave = 10"), 1);
}

void tst_U_KALDA::hexParaTexto_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("texto");
    QTest::newRow("vazio") << QByteArray() << QString();
    QTest::newRow("tres digitos") << QByteArray("41A") << QString();
    // Four digits make one UTF-16 unit with the low byte first: "4100" is 0x0041, the letter A.
    // Fewer than four digits, as in the row above, give an empty text.
    QTest::newRow("um caractere") << QByteArray("4100") << QStringLiteral("A");
    // Five bytes give two characters, and the leftover C3 is dropped without an error.
    QTest::newRow("byte impar ignorado") << QByteArray("41004200C3") << QStringLiteral("AB");
    QTest::newRow("minusculas") << QByteArray("e700e300") << QStringLiteral("çã");
    // The bytes AC 20 are 0x20AC, the euro sign, so the high byte has to be used and not just
    // skipped as zero.
    QTest::newRow("fora do latin1") << QByteArray("AC20") << QStringLiteral("€");
}

void tst_U_KALDA::hexParaTexto()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, texto);
    QCOMPARE(HexParaTexto(hex), texto);
}

// The server gives an ended session's process id to a later session: the rows the ended one
// left under that id (and those of processes long gone) must be neither seen nor consumed by
// the new one, and the clean-up run at session set-up removes them, never a live session's.
void tst_U_KALDA::sessaoEncerradaComOMesmoProcesso_linhasInvisiveisELimpas()
{
    BancoTeste db;
    db.anexar();
    // Written straight to the underlying table in order to set sessao and token by hand. The first
    // row has this session's process id with a foreign token, so a match on the id alone would
    // wrongly claim it; the second has an id that no running server process uses.
    db.exec("INSERT INTO kalda.kalda_session_dados (sessao, token, name, c_value, n_value) VALUES "
            "(pg_backend_pid(), 'sessao-encerrada', '*BDE*USER NAME', 'outro operador', 1), "
            "(2147480000, 'processo-extinto', '*BDE*USER NAME', 'ninguem', 1)");
    db.exec("INSERT INTO kalda.clausula_in_dados (sessao, token, chave, numero) VALUES "
            "(pg_backend_pid(), 'sessao-encerrada', 9, 42)");
    // Reading must also leave the foreign row where it is: the count of three removed rows further
    // down includes it.
    QCOMPARE(ParametrosSessaoBDE(), QString());
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.clausula_in WHERE chave = 9"), 0);

    // A live session next to this one keeps its rows.
    QSqlDatabase outra = QSqlDatabase::cloneDatabase(db.host(), QStringLiteral("outra_sessao"));
    QVERIFY(outra.open());
    {
        QSqlQuery q(outra);
        QVERIFY(q.exec("INSERT INTO kalda.kalda_session (name, c_value, n_value) VALUES "
                       "('*BDE*LANGUAGE', '2', 1)"));
    }
    // This session's own rows stay as well.
    db.exec("INSERT INTO kalda.clausula_in (chave, numero) VALUES (9, 7)");

    // The three are both rows put into kalda_session_dados and the one with the value 42 in
    // clausula_in_dados. What remains is one row in each table: the LANGUAGE row of outra, which
    // has to stay open until here to count as live, and this session's own 7.
    QCOMPARE(db.valor("SELECT kalda.pkg_kalda_limpa_sessoes_encerradas()").toInt(), 3);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.kalda_session_dados"), 1);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.clausula_in WHERE chave = 9 AND numero = 7"), 1);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.clausula_in_dados"), 1);
    {
        QSqlQuery q(outra);
        QVERIFY(q.exec("SELECT c_value FROM kalda.kalda_session") && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("2"));
    }
    outra.close();
    // Assigning an empty QSqlDatabase lets go of the last handle to the connection, which
    // removeDatabase() requires. The queries on it were confined to blocks of their own for the
    // same reason.
    outra = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("outra_sessao"));
}

void tst_U_KALDA::parametrosSessaoBDE_consomeSoAsLinhasDoMarcador()
{
    BancoTeste db;
    db.anexar();
    // The marker counts only at the start of the name, so 'X*BDE*' is not taken. SERVER NAME is
    // inserted second but must come out first; its n_value and its name both sort before those of
    // USER NAME.
    db.exec("INSERT INTO kalda.kalda_session (name, c_value, n_value) VALUES "
            "('*BDE*USER NAME', 'operador', 2), ('*BDE*SERVER NAME', '/tmp/x', 1), "
            "('OUTRO', 'fica', 0), ('X*BDE*', 'fica tambem', 3)");
    QCOMPARE(ParametrosSessaoBDE(), QStringLiteral("SERVER NAME=/tmp/x\nUSER NAME=operador"));
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.kalda_session"), 2);
    // The first call deleted the rows it returned, so the second finds nothing, while the two
    // without the marker are still there.
    QCOMPARE(ParametrosSessaoBDE(), QString());
}

void tst_U_KALDA::setarDataUtilizacaoLayout_marcaOLayout_data()
{
    QTest::addColumn<int>("transacao"); // 0 none, 1 committed, 2 rolled back
    QTest::addColumn<int>("marcadas");
    QTest::newRow("sem transação") << 0 << 1;
    QTest::newRow("na transação confirmada") << 1 << 1;
    QTest::newRow("na transação desfeita") << 2 << 0;
}

void tst_U_KALDA::setarDataUtilizacaoLayout_marcaOLayout()
{
    // On its own the mark does not wait for the server's disk; inside a caller's transaction it
    // is the caller's, and the caller's commit keeps waiting for the disk.
    QFETCH(int, transacao);
    QFETCH(int, marcadas);
    BancoTeste db;
    db.anexar();
    db.exec("INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao) VALUES (4, 'caixa'), (5, 'outro')");
    // The test server does not wait for its disk at all; this session does, like a plant's.
    Consulta(QStringLiteral("Q_Espera"), QStringLiteral("SELECT set_config('synchronous_commit', 'on', false)")).exec();
    // Reads the setting as the session sees it at the moment of the call, so the same check works
    // inside the transaction and after it.
    auto sincrono = [] {
        Consulta q(QStringLiteral("Q_Sincrono"), QStringLiteral("SELECT current_setting('synchronous_commit')"));
        q.exec();
        q.next();
        return q.value(0).toString();
    };
    if (transacao == 0) {
        SetarDataUtilizacaoLayout(QStringLiteral("data_base"), 4);
    } else {
        // Without a call to commit() the transaction is undone when t leaves this block, which is
        // how the case 2 ends with no layout marked.
        Transacao t;
        SetarDataUtilizacaoLayout(QStringLiteral("data_base"), 4);
        // Has to be checked before the transaction ends: a change made with SET LOCAL would be
        // gone afterwards, and the check after the block could not notice it.
        QCOMPARE(sincrono(), QStringLiteral("on"));
        if (transacao == 1)
            t.commit();
    }
    QCOMPARE(sincrono(), QStringLiteral("on"));
    QCOMPARE(db.contar("SELECT count(*) FROM kalda_ven.layout_exp WHERE data_utilizacao IS NOT NULL"), marcadas);
    // contar() hands back the first value of the query, used here to read an id and not a count.
    // The check above has shown that exactly one row is marked; this one shows that it is layout 4
    // and not 5.
    if (marcadas)
        QCOMPARE(db.contar("SELECT id_layout_exp FROM kalda_ven.layout_exp WHERE data_utilizacao IS NOT NULL"), 4);
}

QTEST_MAIN(tst_U_KALDA)
#include "tst_U_KALDA.moc"
