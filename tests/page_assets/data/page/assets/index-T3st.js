const root = document.getElementById("root");
root.textContent = "Vorpell dashboard";
