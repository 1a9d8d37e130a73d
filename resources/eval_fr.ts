<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AboutFrame</name>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;style type="text/css"&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=" font-family:'Sans Serif'; font-size:9pt; font-weight:400; font-style:normal;"&gt;
&lt;p align="center" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-family:'DejaVu Sans'; font-size:16pt; font-weight:600;"&gt;About Evaluation perspective&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;style type="text/css"&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=" font-family:'Sans Serif'; font-size:9pt; font-weight:400; font-style:normal;"&gt;
&lt;p align="center" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-family:'DejaVu Sans'; font-size:16pt; font-weight:600;"&gt;A propos de la perspective Evaluation&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>About</source>
        <translation>A propos</translation>
    </message>
    <message>
        <source>Add an evaluation.xml file to your korvo project and continue</source>
        <translation>Ajouter un fichier evaluation.xml à votre projet korvo et continuer</translation>
    </message>
    <message>
        <source>Choose where to save the file</source>
        <translation>Choisir l'emplacement pour sauvegarder le fichier</translation>
    </message>
    <message>
        <source>Get sample evaluation.xml </source>
        <translation>Sauvegarder un exemple de fichier evaluation.xml</translation>
    </message>
    <message>
        <source>XML Files (*.xml)</source>
        <translation>Fichiers XML (*.xml)</translation>
    </message>
    <message>
        <source>XML file dialog chooser</source>
        <translation>Choix d'un fichier XML</translation>
    </message>
</context>
<context>
    <name>AnalyzeDialog</name>
    <message>
        <source> result(s).</source>
        <translation> résultat(s).</translation>
    </message>
    <message>
        <source>Cannot save zip file</source>
        <translation>Ne peut pas enregistrer le fichier zip</translation>
    </message>
    <message>
        <source>Error when saving zip file</source>
        <translation>Erreur pendant la sauvegarde du fichier zip</translation>
    </message>
    <message>
        <source>Get all results in a zip file</source>
        <translation>Récupérer tous les résultats dans une archive zip</translation>
    </message>
    <message>
        <source>Get and Analyze results</source>
        <translation>Récupérer et analyser les résultats</translation>
    </message>
    <message>
        <source>Save results</source>
        <translation>Sauvegarde des résultats</translation>
    </message>
    <message>
        <source>The kvox file has </source>
        <translation>Le fichier kvox contient </translation>
    </message>
    <message>
        <source>zip Files (*.zip)</source>
        <translation>Fichiers zip (*.zip)</translation>
    </message>
</context>
<context>
    <name>BreakFrame</name>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Small break</source>
        <translation>Pause</translation>
    </message>
</context>
<context>
    <name>ConfigDialog</name>
    <message>
        <source>&amp;Delete all stored results</source>
        <translation>&amp;Supprimer tous les résultats enregistrés</translation>
    </message>
    <message>
        <source>Cannot read </source>
        <translation>Ne peut pas lire </translation>
    </message>
    <message>
        <source>Choose where to save the file</source>
        <translation>Choisir l'emplacement pour sauvegarder le fichier</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>Do you really want to remove all previous evaluation results?</source>
        <translation>Etes-vous certain de vouloir supprimer tous les résultats enregistrés ?</translation>
    </message>
    <message>
        <source>Error when importing file</source>
        <translation>Erreur à l'importation du fichier</translation>
    </message>
    <message>
        <source>No Python script</source>
        <translation>Pas de scrupt Python</translation>
    </message>
    <message>
        <source>Python Files (*.py)</source>
        <translation>Fichiers Python (*.py)</translation>
    </message>
    <message>
        <source>Python file dialog chooser</source>
        <translation>Choix d'un fichier Python</translation>
    </message>
    <message>
        <source>Python scripts</source>
        <translation>Scripts Python</translation>
    </message>
    <message>
        <source>Remove all results</source>
        <translation>Supprimer tous les résultats</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Résultats</translation>
    </message>
    <message>
        <source>The project file contains no Python script</source>
        <translation>Le projet ne contient pas de script Python</translation>
    </message>
    <message>
        <source>XML</source>
        <translation>XML</translation>
    </message>
    <message>
        <source>XML Files (*.xml)</source>
        <translation>Fichiers XML (*.xml)</translation>
    </message>
    <message>
        <source>XML file dialog chooser</source>
        <translation>Choix d'un fichier XML</translation>
    </message>
    <message>
        <source>&amp;Add or Update a Python Script</source>
        <translation>&amp;Ajouter ou mettre à jour un script Python</translation>
    </message>
    <message>
        <source>&amp;List all Python scripts</source>
        <translation>&amp;Lister tous les scripts Python</translation>
    </message>
    <message>
        <source>&amp;Remove a Python script</source>
        <translation>&amp;Retirer un script Python</translation>
    </message>
    <message>
        <source>&amp;Update XML Evaluation file</source>
        <translation>&amp;Mettre à jour le fichier XML d'évaluation</translation>
    </message>
    <message>
        <source>&amp;Get XML Evaluation file</source>
        <translation>&amp;Récupérer le fichier XML d'évaluation</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Add a new Python script in the Korvo project file. If a file with the same name already exists, it is overwritten.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Ajouter un nouveau script Python au fichier de projet Korvo. Un fichier de même nom est remplacé.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Error when importing file in the kvox archive</source>
        <translation>Erreur à l'importation du fichier dans l'archive kvox</translation>
    </message>
    <message>
        <source>No evaluation file</source>
        <translation>Pas de fichier d'évaluation</translation>
    </message>
    <message>
        <source>The project holds no evaluation file to export.</source>
        <translation>Le projet ne contient pas de fichier d'évaluation à exporter.</translation>
    </message>
    <message>
        <source>Cannot write</source>
        <translation>Ne peut pas écrire</translation>
    </message>
    <message>
        <source>Cannot write </source>
        <translation>Ne peut pas écrire </translation>
    </message>
    <message>
        <source>Cannot save kvox file</source>
        <translation>Ne peut pas enregistrer le fichier kvox</translation>
    </message>
    <message>
        <source>Cannot save </source>
        <translation>Ne peut pas enregistrer </translation>
    </message>
</context>
<context>
    <name>Evaluation</name>
    <message>
        <source>Explanation</source>
        <translation>Explication</translation>
    </message>
    <message>
        <source>The file cannot be opened: %1</source>
        <translation>Le fichier ne peut pas être ouvert : %1</translation>
    </message>
</context>
<context>
    <name>EvaluationFinishedFrame</name>
    <message>
        <source>Evaluation Finished</source>
        <translation>Evaluation terminée</translation>
    </message>
    <message>
        <source>Evaluation finished</source>
        <translation>Evaluation terminée</translation>
    </message>
    <message>
        <source>Thank for your participation</source>
        <translation>Merci de votre participation</translation>
    </message>
</context>
<context>
    <name>EvaluationPerspective</name>
    <message>
        <source>

Exiting...</source>
        <translation>

Quitte...</translation>
    </message>
    <message>
        <source> is not compatible with </source>
        <translation> n'est pas compatible avec </translation>
    </message>
    <message>
        <source>. Cannnot continue

Exiting...</source>
        <translation>. Ne peut pas continuer

Quitte...</translation>
    </message>
    <message>
        <source>Cannnot find interactor plugin</source>
        <translation>Ne trouve pas le plugin d'interacteur</translation>
    </message>
    <message>
        <source>Cannnot open kvox file</source>
        <translation>Ne peut pas ouvrir le fichier kvox</translation>
    </message>
    <message>
        <source>Cannnot open korvo graph</source>
        <translation>Ne peut pas ouvrir le graph korvo</translation>
    </message>
    <message>
        <source>Cannot find an interactor plugin called </source>
        <translation>Ne trouve pas le plugin d'interacteur nommé </translation>
    </message>
    <message>
        <source>Interactor </source>
        <translation>Interacteur </translation>
    </message>
    <message>
        <source>Interactor not compatible with view</source>
        <translation>L'interacteur n'est pas compatible avec la vue</translation>
    </message>
    <message>
        <source>Not a valid username</source>
        <translation>Nom d'utilisateur non valable</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Saisir votre nom</translation>
    </message>
    <message>
        <source>Username already used. Please choose another name.</source>
        <translation>Nom d'utilisateur déjà utilisé. Veuillez choisir un autre nom.</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Saisir un nom :</translation>
    </message>
    <message>
        <source>kvox Files (*.kvox)</source>
        <translation>Fichiers kvox (*.kvox)</translation>
    </message>
    <message>
        <source>kvox file dialog chooser</source>
        <translation>Choix d'un fichier kvox</translation>
    </message>
    <message>
        <source>A user name cannot hold control characters such as tabs or line breaks. Please choose another name.</source>
        <translation>Un nom d'utilisateur ne peut pas contenir de caractères de contrôle, comme des tabulations ou des retours à la ligne. Veuillez choisir un autre nom.</translation>
    </message>
    <message>
        <source>A user name cannot hold invisible characters such as direction marks or zero-width spaces. Please choose another name.</source>
        <translation>Un nom d'utilisateur ne peut pas contenir de caractères invisibles, comme des marques de direction ou des espaces sans largeur. Veuillez choisir un autre nom.</translation>
    </message>
    <message>
        <source>A user name cannot hold characters that Unicode does not define. Please choose another name.</source>
        <translation>Un nom d'utilisateur ne peut pas contenir de caractères que Unicode ne définit pas. Veuillez choisir un autre nom.</translation>
    </message>
    <message>
        <source>This user name is too long to name a results file. Please choose a shorter name.</source>
        <translation>Ce nom d'utilisateur est trop long pour nommer un fichier de résultats. Veuillez choisir un nom plus court.</translation>
    </message>
    <message>
        <source>Cannot open </source>
        <translation>Ne peut pas ouvrir </translation>
    </message>
    <message>
        <source>Problem when loading a view</source>
        <translation>Problème au chargement d'une vue</translation>
    </message>
    <message>
        <source>No view </source>
        <translation>Pas de vue </translation>
    </message>
    <message>
        <source> for question </source>
        <translation> pour la question </translation>
    </message>
    <message>
        <source>Problem when loading a graph</source>
        <translation>Problème au chargement d'un graphe</translation>
    </message>
    <message>
        <source>Graph not found for question </source>
        <translation>Graphe introuvable pour la question </translation>
    </message>
    <message>
        <source>%1 cannot be created in the kvox file</source>
        <translation>%1 ne peut pas être créé dans le fichier kvox</translation>
    </message>
    <message>
        <source>%1 cannot be written in the kvox file</source>
        <translation>%1 ne peut pas être écrit dans le fichier kvox</translation>
    </message>
    <message>
        <source>the kvox file cannot be written</source>
        <translation>le fichier kvox ne peut pas être écrit</translation>
    </message>
    <message>
        <source>the kvox file</source>
        <translation>le fichier kvox</translation>
    </message>
    <message>
        <source>The results of %1 could not be saved in %2:
%3

</source>
        <translation>Les résultats de %1 n'ont pas pu être enregistrés dans %2 :
%3

</translation>
    </message>
    <message>
        <source>They were kept in %1</source>
        <translation>Ils ont été conservés dans %1</translation>
    </message>
    <message>
        <source>They could not be kept in a file either. Here they are:

%1</source>
        <translation>Ils n'ont pas pu être conservés dans un fichier non plus. Les voici :

%1</translation>
    </message>
    <message>
        <source>Results not saved</source>
        <translation>Résultats non enregistrés</translation>
    </message>
    <message>
        <source>Study design</source>
        <translation>Plan d'étude</translation>
    </message>
    <message>
        <source>The study design %1 cannot be followed: %2

Run "kvox check" on the study.</source>
        <translation>Le plan d'étude %1 ne peut pas être suivi : %2

Lancez « kvox check » sur l'étude.</translation>
    </message>
    <message>
        <source>No participant slot of the study design could be taken: %1

This run takes the order drawn when the study was loaded.</source>
        <translation>Aucune place de participant du plan d'étude n'a pu être prise : %1

Cette session suit l'ordre tiré au chargement de l'étude.</translation>
    </message>
    <message>
        <source>Resume the run</source>
        <translation>Reprendre la session</translation>
    </message>
    <message>
        <source>The run of %1 started %2 was interrupted after %3 answer(s). Go on with it at the next question it did not answer?

No: a new run starts; the journal %4 stays.</source>
        <translation>La session de %1, commencée le %2, a été interrompue après %3 réponse(s). La poursuivre à la première question sans réponse ?

Non : une nouvelle session commence ; le journal %4 est conservé.</translation>
    </message>
    <message>
        <source>Run not resumed</source>
        <translation>Session non reprise</translation>
    </message>
    <message>
        <source>The run of %1 cannot be resumed: %2. A new run starts; the journal %3 stays.</source>
        <translation>La session de %1 ne peut pas être reprise : %2. Une nouvelle session commence ; le journal %3 est conservé.</translation>
    </message>
</context>
<context>
    <name>EvaluationPerspectiveMainWindowData</name>
    <message>
        <source>Evaluation</source>
        <translation>Evaluation</translation>
    </message>
    <message>
        <source>Training: </source>
        <translation>Entrainement : </translation>
    </message>
</context>
<context>
    <name>EvaluationStartFrame</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Evaluation configuration&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Configuration de l'évaluation&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Start evaluation&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Démarrer l'évaluation&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Evaluation start</source>
        <translation>Démarrage</translation>
    </message>
    <message>
        <source>Get and analyze results</source>
        <translation>Récupérer et analyser les résultats</translation>
    </message>
    <message>
        <source>Interface language:</source>
        <translation>Langue de l'interface :</translation>
    </message>
    <message>
        <source>Invalid XML Evaluation File. Please Update</source>
        <translation>Fichier XML de l'évaluation non valide. Veuillez le mettre à jour</translation>
    </message>
    <message>
        <source>No korvo project loaded. Please load one.</source>
        <translation>Pas de projet Korvo ouvert. Veuillez en ouvrir un.</translation>
    </message>
</context>
<context>
    <name>TimeOutWidget</name>
    <message>
        <source>TIMEOUT</source>
        <translation>Trop tard</translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation>Trop tard</translation>
    </message>
</context>
<context>
    <name>TrainingFrame</name>
    <message>
        <source>Click to start</source>
        <translation>Cliquer pour démarrer</translation>
    </message>
    <message>
        <source>Evaluation</source>
        <translation>Evaluation</translation>
    </message>
    <message>
        <source>Training questions</source>
        <translation>Entrainement</translation>
    </message>
</context>
<context>
    <name>kvo::InteractorNavigation</name>
    <message>
        <source>Navigate</source>
        <translation>Naviguer</translation>
    </message>
    <message>
        <source>Navigate: drag to move the graph, turn the wheel to zoom about the pointer</source>
        <translation>Naviguer : faire glisser pour déplacer le graphe, tourner la molette pour zoomer autour du pointeur</translation>
    </message>
</context>
<context>
    <name>kvo::InteractorRectangleZoom</name>
    <message>
        <source>Zoom to rectangle</source>
        <translation>Zoom sur un rectangle</translation>
    </message>
    <message>
        <source>Zoom to rectangle: drag a rectangle around the part of the graph to enlarge</source>
        <translation>Zoom sur un rectangle : tracer un rectangle autour de la partie du graphe à agrandir</translation>
    </message>
</context>
<context>
    <name>kvo::InteractorSelection</name>
    <message>
        <source>Select</source>
        <translation>Sélectionner</translation>
    </message>
    <message>
        <source>Select: click a node or an edge to select it (Shift adds it, Ctrl adds or removes it); drag a rectangle to select the nodes inside</source>
        <translation>Sélectionner : cliquer sur un nœud ou une arête pour le sélectionner (Maj l'ajoute, Ctrl l'ajoute ou le retire) ; tracer un rectangle pour sélectionner les nœuds qu'il contient</translation>
    </message>
</context>
<context>
    <name>RunRecorder</name>
    <message>
        <source>No journal for this run</source>
        <translation>Pas de journal pour cette session</translation>
    </message>
    <message>
        <source>%1

The answers will be saved at the end of the run only.</source>
        <translation>%1

Les réponses ne seront enregistrées qu'à la fin de la session.</translation>
    </message>
    <message>
        <source>Interrupt the run</source>
        <translation>Interrompre la session</translation>
    </message>
    <message>
        <source>The run of this participant is not finished. Interrupt it?

Every answer given so far is kept in %1; the next start of the study offers to resume the run or to store it as incomplete.</source>
        <translation>La session de ce participant n'est pas terminée. L'interrompre ?

Toutes les réponses données jusqu'ici sont conservées dans %1 ; au prochain démarrage de l'étude, il sera proposé de reprendre la session ou de l'enregistrer comme incomplète.</translation>
    </message>
</context>
<context>
    <name>RunRecovery</name>
    <message>
        <source>Interrupted runs waiting (their answers are kept in their journals): %1</source>
        <translation>Sessions interrompues en attente (leurs réponses sont conservées dans leurs journaux) : %1</translation>
    </message>
    <message>
        <source>The run of %1 started %2 did not finish</source>
        <translation>La session de %1, commencée le %2, ne s'est pas terminée</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>. %n evaluation answer(s) are kept in %1.

</source>
        <translation>. %n réponse(s) d'évaluation sont conservées dans %1.

</translation>
    </message>
    <message>
        <source>Save: store them in the archive as an incomplete record (under /incomplete/, apart from the results of complete runs).
Ignore: keep the journal; a run started with the name %1 can resume it, and you will be asked again at the next start.</source>
        <translation>Enregistrer : les ranger dans l'archive comme un enregistrement incomplet (sous /incomplete/, à part des résultats des sessions complètes).
Ignorer : garder le journal ; une session commencée avec le nom %1 pourra la reprendre, et la question sera reposée au prochain démarrage.</translation>
    </message>
    <message>
        <source>Interrupted run</source>
        <translation>Session interrompue</translation>
    </message>
    <message>
        <source>Interrupted run not stored</source>
        <translation>Session interrompue non enregistrée</translation>
    </message>
    <message>
        <source>The answers of %1 could not be stored in the archive: %2

They stay in %3.</source>
        <translation>Les réponses de %1 n'ont pas pu être enregistrées dans l'archive : %2

Elles restent dans %3.</translation>
    </message>
    <message>
        <source>%1 (%n answer(s))</source>
        <translation>%1 (%n réponse(s))</translation>
    </message>
    <message>
        <source>The archive's folder takes no new file: the journals of runs are kept in %1</source>
        <translation>Le dossier de l'archive n'accepte pas de nouveau fichier : les journaux des sessions sont conservés dans %1</translation>
    </message>
</context>
<context>
    <name>RunReplay</name>
    <message>
        <source>Previous question</source>
        <translation>Question précédente</translation>
    </message>
    <message>
        <source>Previous event</source>
        <translation>Événement précédent</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Lecture</translation>
    </message>
    <message>
        <source>Play or pause</source>
        <translation>Lecture ou pause</translation>
    </message>
    <message>
        <source>Next event</source>
        <translation>Événement suivant</translation>
    </message>
    <message>
        <source>Next question</source>
        <translation>Question suivante</translation>
    </message>
    <message>
        <source>Question %1 (id %2)%3</source>
        <translation>Question %1 (id %2)%3</translation>
    </message>
    <message>
        <source>, training</source>
        <translation>, entraînement</translation>
    </message>
    <message>
        <source>Break</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Between questions</source>
        <translation>Entre deux questions</translation>
    </message>
    <message>
        <source>%1 s · %2 / %3 · %4</source>
        <translation>%1 s · %2 / %3 · %4</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
</context>
<context>
    <name>SafeXml</name>
    <message>
        <source>The document is not well-formed XML (line %1, column %2): %3</source>
        <translation>Le document n&apos;est pas un XML bien formé (ligne %1, colonne %2) : %3</translation>
    </message>
    <message>
        <source>The document uses the entity &quot;%1&quot;, which is not defined in the document itself; documents may not use other files.</source>
        <translation>Le document utilise l&apos;entité « %1 », qui n&apos;est pas définie dans le document lui-même ; un document ne peut pas utiliser d&apos;autres fichiers.</translation>
    </message>
    <message>
        <source>The entity &quot;%1&quot; refers to itself.</source>
        <translation>L&apos;entité « %1 » fait référence à elle-même.</translation>
    </message>
    <message>
        <source>The entity &quot;%1&quot; expands to more than %2 characters.</source>
        <translation>L&apos;entité « %1 » se développe en plus de %2 caractères.</translation>
    </message>
    <message>
        <source>The document&apos;s entity references expand to more than %1 characters.</source>
        <translation>Les références aux entités du document se développent en plus de %1 caractères.</translation>
    </message>
    <message>
        <source>The document nests elements more than %1 deep (line %2).</source>
        <translation>Le document imbrique des éléments sur plus de %1 niveaux (ligne %2).</translation>
    </message>
    <message>
        <source>The document expands to more than %1 characters.</source>
        <translation>Le document se développe en plus de %1 caractères.</translation>
    </message>
    <message>
        <source>%1 was not loaded: documents may not fetch other resources.</source>
        <translation>%1 n&apos;a pas été chargé : un document ne peut pas aller chercher d&apos;autres ressources.</translation>
    </message>
    <message>
        <source>The document cannot be read: its tree does not match its text.</source>
        <translation>Le document ne peut pas être lu : son arbre ne correspond pas à son texte.</translation>
    </message>
    <message>
        <source>The document cannot be read: %1</source>
        <translation>Le document ne peut pas être lu : %1</translation>
    </message>
</context>
</TS>
