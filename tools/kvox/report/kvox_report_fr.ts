<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<!-- The page of "kvox report" in French. Sources are the English texts of kvox_report.py. -->
<context>
    <name>KvoxReport</name>
    <message>
        <source>95% interval</source>
        <translation>intervalle à 95 %</translation>
    </message>
    <message>
        <source>Accuracy</source>
        <translation>Réponses justes</translation>
    </message>
    <message>
        <source>Accuracy (with its 95% interval) and answer times against the place a question took in the run, whichever question it was. n = {n} answers per place. First half of the run: {a1} right, median {m1}; second half: {a2} right, median {m2}.</source>
        <translation>Part de réponses justes (avec son intervalle à 95 %) et temps de réponse selon la place de la question dans la passation, quelle que soit la question. n = {n} réponses par place. Première moitié de la passation : {a1} justes, médiane {m1} ; seconde moitié : {a2} justes, médiane {m2}.</translation>
    </message>
    <message>
        <source>Accuracy and median time of the participants of each slot of the study design (each slot is one order of the groups and questions).</source>
        <translation>Part de réponses justes et temps médian des participants de chaque place du plan d'expérience (chaque place est un ordre des groupes et des questions).</translation>
    </message>
    <message>
        <source>Accuracy and time by position</source>
        <translation>Réponses justes et temps selon la position</translation>
    </message>
    <message>
        <source>Answer time</source>
        <translation>Temps de réponse</translation>
    </message>
    <message>
        <source>Answers chosen</source>
        <translation>Réponses choisies</translation>
    </message>
    <message>
        <source>Breaks</source>
        <translation>Pauses</translation>
    </message>
    <message>
        <source>By design slot</source>
        <translation>Par place du plan d'expérience</translation>
    </message>
    <message>
        <source>Default time limit</source>
        <translation>Temps limite par défaut</translation>
    </message>
    <message>
        <source>Evaluation file</source>
        <translation>Fichier d'évaluation</translation>
    </message>
    <message>
        <source>Figures below count the {n} complete runs only; incomplete runs are listed with the participants.</source>
        <translation>Les figures ci-dessous ne comptent que les {n} passations complètes ; les passations incomplètes sont listées avec les participants.</translation>
    </message>
    <message>
        <source>For questions judged by a check script: how often the script found the graph right (green), found it wrong (light grey), gave no judgement because it failed (dark grey), or the time ran out (red). n = {n} runs per question.</source>
        <translation>Pour les questions jugées par un script de vérification : combien de fois le script a trouvé le graphe juste (vert), faux (gris clair), n'a rien jugé parce qu'il a échoué (gris foncé), ou le temps s'est écoulé (rouge). n = {n} passations par question.</translation>
    </message>
    <message>
        <source>Incomplete runs</source>
        <translation>Passations incomplètes</translation>
    </message>
    <message>
        <source>None: every run answered every question.</source>
        <translation>Aucune : chaque passation a répondu à toutes les questions.</translation>
    </message>
    <message>
        <source>Order effects</source>
        <translation>Effets d'ordre</translation>
    </message>
    <message>
        <source>Participants</source>
        <translation>Participants</translation>
    </message>
    <message>
        <source>Per participant</source>
        <translation>Par participant</translation>
    </message>
    <message>
        <source>Per question</source>
        <translation>Par question</translation>
    </message>
    <message>
        <source>Question groups</source>
        <translation>Groupes de questions</translation>
    </message>
    <message>
        <source>Questions</source>
        <translation>Questions</translation>
    </message>
    <message>
        <source>Questions without a time limit have no time in the results file.</source>
        <translation>Les questions sans temps limite n'ont pas de temps dans le fichier de résultats.</translation>
    </message>
    <message>
        <source>Q{id}</source>
        <translation>Q{id}</translation>
    </message>
    <message>
        <source>Red crosses are time-outs, drawn at the limit and left out of box and median.</source>
        <translation>Les croix rouges sont les temps écoulés, placées à la limite et laissées hors de la boîte et de la médiane.</translation>
    </message>
    <message>
        <source>Remaining time shown</source>
        <translation>Temps restant affiché</translation>
    </message>
    <message>
        <source>Results files dated</source>
        <translation>Fichiers de résultats datés</translation>
    </message>
    <message>
        <source>Results of the study</source>
        <translation>Résultats de l'étude</translation>
    </message>
    <message>
        <source>Script questions</source>
        <translation>Questions à script</translation>
    </message>
    <message>
        <source>Share of right answers and median answer time of each participant who finished the run ({n} participants, {q} questions each).</source>
        <translation>Part de réponses justes et temps de réponse médian de chaque participant qui a terminé la passation ({n} participants, {q} questions chacun).</translation>
    </message>
    <message>
        <source>Share of right answers per question, with its 95% Wilson interval (the range that holds the true share with 95% confidence). A time-out or no answer counts as wrong. n = {n} runs per question.</source>
        <translation>Part de réponses justes par question, avec son intervalle de Wilson à 95 % (l'intervalle qui contient la vraie part avec une confiance de 95 %). Un temps écoulé ou une absence de réponse compte comme faux. n = {n} passations par question.</translation>
    </message>
    <message>
        <source>The results files hold no question order.</source>
        <translation>Les fichiers de résultats ne donnent pas l'ordre des questions.</translation>
    </message>
    <message>
        <source>The study</source>
        <translation>L'étude</translation>
    </message>
    <message>
        <source>Time each participant took per question: the box spans the middle half of the answers, the line inside is the median, the whiskers reach the farthest answer within 1.5 box lengths; each dot is one answer.</source>
        <translation>Temps pris par chaque participant pour chaque question : la boîte couvre la moitié centrale des réponses, le trait à l'intérieur est la médiane, les moustaches vont jusqu'à la réponse la plus éloignée à moins de 1,5 longueur de boîte ; chaque point est une réponse.</translation>
    </message>
    <message>
        <source>Times come from the interaction log, in milliseconds.</source>
        <translation>Les temps viennent du journal des interactions, en millisecondes.</translation>
    </message>
    <message>
        <source>Training questions</source>
        <translation>Questions d'entrainement</translation>
    </message>
    <message>
        <source>Where the results come from</source>
        <translation>D'où viennent les résultats</translation>
    </message>
    <message>
        <source>Which answer the participants chose, as a share of the runs: the right answer first (green), then the others (light grey), no answer chosen (dark grey), time-outs (red). The numbers in the bars are participants. n = {n} runs per question.</source>
        <translation>Réponse choisie par les participants, en part des passations : la bonne réponse d'abord (vert), puis les autres (gris clair), aucune réponse choisie (gris foncé), temps écoulé (rouge). Les nombres dans les barres sont des participants. n = {n} passations par question.</translation>
    </message>
    <message>
        <source>Without the evaluation file, time-outs cannot be told apart from other missing answers.</source>
        <translation>Sans le fichier d'évaluation, les temps écoulés ne peuvent pas être distingués des autres réponses manquantes.</translation>
    </message>
    <message>
        <source>a break of {time} after every {n} questions</source>
        <translation>une pause de {time} toutes les {n} questions</translation>
    </message>
    <message>
        <source>accuracy</source>
        <translation>taux de réussite</translation>
    </message>
    <message>
        <source>answer</source>
        <translation>réponse</translation>
    </message>
    <message>
        <source>answers</source>
        <translation>réponses</translation>
    </message>
    <message>
        <source>answers (right one in bold)</source>
        <translation>réponses (la bonne en gras)</translation>
    </message>
    <message>
        <source>answers right (%)</source>
        <translation>réponses justes (%)</translation>
    </message>
    <message>
        <source>answers right (%), with 95% Wilson interval</source>
        <translation>réponses justes (%), avec l'intervalle de Wilson à 95 %</translation>
    </message>
    <message>
        <source>check script {name}</source>
        <translation>script de vérification {name}</translation>
    </message>
    <message>
        <source>choice</source>
        <translation>choix</translation>
    </message>
    <message>
        <source>date</source>
        <translation>date</translation>
    </message>
    <message>
        <source>file</source>
        <translation>fichier</translation>
    </message>
    <message>
        <source>from {first} to {last}</source>
        <translation>du {first} au {last}</translation>
    </message>
    <message>
        <source>group</source>
        <translation>groupe</translation>
    </message>
    <message>
        <source>group {n}: questions {ids}</source>
        <translation>groupe {n} : questions {ids}</translation>
    </message>
    <message>
        <source>in the last 5 seconds</source>
        <translation>pendant les 5 dernières secondes</translation>
    </message>
    <message>
        <source>judged right</source>
        <translation>jugées justes</translation>
    </message>
    <message>
        <source>judged wrong</source>
        <translation>jugées fausses</translation>
    </message>
    <message>
        <source>kind</source>
        <translation>type</translation>
    </message>
    <message>
        <source>left out: the same file came from an earlier source</source>
        <translation>laissé de côté : le même fichier venait d'une source précédente</translation>
    </message>
    <message>
        <source>left out: {reason}</source>
        <translation>laissé de côté : {reason}</translation>
    </message>
    <message>
        <source>limit</source>
        <translation>limite</translation>
    </message>
    <message>
        <source>median</source>
        <translation>médiane</translation>
    </message>
    <message>
        <source>median time</source>
        <translation>temps médian</translation>
    </message>
    <message>
        <source>median time (s)</source>
        <translation>temps médian (s)</translation>
    </message>
    <message>
        <source>middle half</source>
        <translation>moitié centrale</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>manquantes</translation>
    </message>
    <message>
        <source>no answer chosen</source>
        <translation>aucune réponse choisie</translation>
    </message>
    <message>
        <source>no judgement</source>
        <translation>sans jugement</translation>
    </message>
    <message>
        <source>no results file</source>
        <translation>aucun fichier de résultats</translation>
    </message>
    <message>
        <source>none</source>
        <translation>aucune</translation>
    </message>
    <message>
        <source>none among the sources: question texts, limits and time-outs are unknown</source>
        <translation>aucun parmi les sources : textes des questions, limites et temps écoulés inconnus</translation>
    </message>
    <message>
        <source>not in the evaluation file</source>
        <translation>absente du fichier d'évaluation</translation>
    </message>
    <message>
        <source>participant</source>
        <translation>participant</translation>
    </message>
    <message>
        <source>participants</source>
        <translation>participants</translation>
    </message>
    <message>
        <source>position</source>
        <translation>position</translation>
    </message>
    <message>
        <source>position in the run</source>
        <translation>position dans la passation</translation>
    </message>
    <message>
        <source>question</source>
        <translation>question</translation>
    </message>
    <message>
        <source>questions answered</source>
        <translation>questions répondues</translation>
    </message>
    <message>
        <source>read</source>
        <translation>lu</translation>
    </message>
    <message>
        <source>right</source>
        <translation>justes</translation>
    </message>
    <message>
        <source>script</source>
        <translation>script</translation>
    </message>
    <message>
        <source>share</source>
        <translation>part</translation>
    </message>
    <message>
        <source>share judged right</source>
        <translation>part jugée juste</translation>
    </message>
    <message>
        <source>share of the runs (%)</source>
        <translation>part des passations (%)</translation>
    </message>
    <message>
        <source>slot</source>
        <translation>place</translation>
    </message>
    <message>
        <source>slot {slot}</source>
        <translation>place {slot}</translation>
    </message>
    <message>
        <source>source</source>
        <translation>source</translation>
    </message>
    <message>
        <source>status</source>
        <translation>état</translation>
    </message>
    <message>
        <source>text</source>
        <translation>texte</translation>
    </message>
    <message>
        <source>throughout</source>
        <translation>tout le temps</translation>
    </message>
    <message>
        <source>time used (s)</source>
        <translation>temps utilisé (s)</translation>
    </message>
    <message>
        <source>time-out</source>
        <translation>temps écoulé</translation>
    </message>
    <message>
        <source>time-outs</source>
        <translation>temps écoulés</translation>
    </message>
    <message>
        <source>{complete} complete runs, {incomplete} incomplete, {questions} evaluation questions; report made {date}.</source>
        <translation>{complete} passations complètes, {incomplete} incomplètes, {questions} questions d'évaluation ; rapport fait le {date}.</translation>
    </message>
    <message>
        <source>{n} ({complete} complete runs)</source>
        <translation>{n} ({complete} passations complètes)</translation>
    </message>
    <message>
        <source>time-outs: {n}</source>
        <translation>temps écoulés : {n}</translation>
    </message>
    <message>
        <source>By place of the group</source>
        <translation>Selon la place du groupe</translation>
    </message>
    <message>
        <source>Each group's share of right answers and median time by the place the group took in the run ({n} different group orders among the participants). A group that does better in a later place hints at learning; worse, at fatigue.</source>
        <translation>Part de réponses justes et temps médian de chaque groupe selon la place que le groupe a prise dans la passation ({n} ordres de groupes différents parmi les participants). Un groupe mieux réussi à une place plus tardive suggère un apprentissage ; moins bien, de la fatigue.</translation>
    </message>
    <message>
        <source>The groups came in the same order for every participant, so the order of the groups cannot be told apart from the groups themselves.</source>
        <translation>Les groupes sont venus dans le même ordre pour chaque participant : l'effet de l'ordre des groupes ne peut donc pas être séparé de celui des groupes eux-mêmes.</translation>
    </message>
    <message>
        <source>group {n}</source>
        <translation>groupe {n}</translation>
    </message>
    <message>
        <source>place</source>
        <translation>place</translation>
    </message>
    <message>
        <source>place of the group in the run</source>
        <translation>place du groupe dans la passation</translation>
    </message>
    <message>
        <source>Runs that did not answer every question of the study: results files that lack questions, partial results stored from an interrupted run, and interrupted runs whose answers are still in their journal beside the archive. They are left out of every figure.</source>
        <translation>Passations qui n'ont pas répondu à toutes les questions de l'étude : fichiers de résultats auxquels il manque des questions, résultats partiels enregistrés d'une passation interrompue, et passations interrompues dont les réponses sont encore dans leur journal à côté de l'archive. Elles sont laissées hors de toutes les figures.</translation>
    </message>
    <message>
        <source>in its journal {path}; open the archive in korvo to resume or store the run</source>
        <translation>dans son journal {path} ; ouvrir l'archive dans korvo pour reprendre ou enregistrer la passation</translation>
    </message>
    <message>
        <source>kept</source>
        <translation>conservée</translation>
    </message>
    <message>
        <source>results file</source>
        <translation>fichier de résultats</translation>
    </message>
    <message>
        <source>stored as incomplete</source>
        <translation>enregistrée comme incomplète</translation>
    </message>
    <message>
        <source>{name} (started {date})</source>
        <translation>{name} (commencée le {date})</translation>
    </message>
</context>
</TS>
